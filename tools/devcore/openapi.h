// The OpenAPI 3.1 document of a plugin's API, made from nothing but the
// description block the plugin handed over: its route records (the function
// records copied into them), type records and event records. devcore serves
// it at /devcore/v1/plugins/{name}/openapi.json and prints it for --openapi.
#pragma once

#include <string>
#include <string_view>

#include "binding/host_description.h"

namespace DevCore {

// The document as indented JSON text (UTF-8; bytes of the records' texts
// that are not UTF-8 become U+FFFD).
//
// - One path per route record, keyed by its template ("{+rest}" and
//   "{#fragment}" placeholders written as "{rest}", "{fragment}"; an empty
//   template is the function's name, as the router serves it). The method
//   code gives the operation; code 0 (any method) lists the route under GET,
//   POST, PUT, PATCH and DELETE; code 8 goes under "x-custom-operations"
//   with the record's method name, since OpenAPI has no place for it.
// - One parameter per argument in its location: path, query or header;
//   location 5 is the request body. An argument that may come from anywhere
//   (location 0) is a path parameter when a placeholder has its name, else a
//   query parameter. Arguments no request can reach are listed under the
//   operation's "x-unbound-arguments".
// - Every type record is a schema under components/schemas: records as
//   objects with their fields, enumerations as string enums of their
//   enumerator names, the values in "x-enum-values" and the description.
// - Answers: 200 with the function's result, and the error answers devcore
//   writes ({"status": int, "message": string}): 404 when no route matches,
//   500 for an error without a status, the record's status otherwise.
// - Events under "x-events": name -> description, namespace, tags, payload
//   schema.
//
// pluginVersion fills info.version ("unknown" when empty). The block's
// records are only read, and must stay valid during the call. Counts bound
// every walk along the next links, so a wrong count or a broken chain ends
// an array early rather than running on. Throws only std::bad_alloc.
std::string OpenApiDocument(const Zarn::HostApiDescriptionBlock& block, std::string_view pluginName,
                            std::string_view pluginVersion = {});

}  // namespace DevCore
