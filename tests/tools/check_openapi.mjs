// Validates the OpenAPI documents devcore writes, with the OpenAPI validator
// (@apidevtools/swagger-parser) and a JSON Schema 2020-12 compiler (ajv) for
// every schema in them, plus the rules the validator leaves out for 3.1
// documents: each placeholder of a path has exactly one required path
// parameter, no parameter twice, operation ids unique.
//
//   node check_openapi.mjs MODULES plugin DEVCORE PLUGIN
//     the document of `DEVCORE --openapi PLUGIN`; both toxicity routes in it
//   node check_openapi.mjs MODULES blocks PROGRAM
//     the documents PROGRAM (check_openapi.cpp) prints for its hand-made
//     block and for an empty one, checked against a table of expectations
//
// MODULES is tools/node/node_modules; exit 77 (skipped) when it is missing.
import { execFile } from "node:child_process";
import fs from "node:fs";
import { createRequire } from "node:module";
import path from "node:path";
import { pathToFileURL } from "node:url";

const kSkip = 77;
const [modules, mode, ...rest] = process.argv.slice(2);

function fail(message) {
  console.error(`check_openapi: ${message}`);
  process.exit(1);
}

if (!modules || !fs.existsSync(path.join(modules, "@apidevtools/swagger-parser")) ||
    !fs.existsSync(path.join(modules, "ajv"))) {
  console.log(`check_openapi: skipped, the Node.js tools are not installed in ${modules} (scripts/setup-node-tools)`);
  process.exit(kSkip);
}
const requireTool = createRequire(path.join(modules, "..", "package.json"));
const importTool = async (name) => (await import(pathToFileURL(requireTool.resolve(name)).href)).default;
const SwaggerParser = await importTool("@apidevtools/swagger-parser");
const Ajv2020 = await importTool("ajv/dist/2020.js");

// Runs a program and gives its standard output; bounded by a timeout.
function run(file, args) {
  return new Promise((resolve) => {
    execFile(file, args, { timeout: 240_000, maxBuffer: 64 << 20 }, (error, stdout, stderr) => {
      if (error) fail(`${file} ${args.join(" ")} failed (${error.code ?? error.signal}): ${stderr}`);
      resolve(stdout);
    });
  });
}

function parse(text, what) {
  try {
    return JSON.parse(text);
  } catch (error) {
    fail(`${what} is not JSON: ${error.message}`);
  }
}

const kMethods = ["get", "put", "post", "delete", "options", "head", "patch", "trace"];

// Every operation of a document: [path, method, operation], custom methods
// included.
function operations(doc) {
  const list = [];
  for (const [key, item] of Object.entries(doc.paths ?? {})) {
    for (const method of kMethods) if (item[method]) list.push([key, method, item[method]]);
    for (const [method, operation] of Object.entries(item["x-custom-operations"] ?? {})) {
      list.push([key, method, operation]);
    }
  }
  return list;
}

// A schema compiled against the document, so its references resolve.
function compiler(doc) {
  const ajv = new Ajv2020({ strict: false, validateFormats: false, allErrors: true });
  return (schema, where) => {
    try {
      return ajv.compile({ components: doc.components, allOf: [schema] });
    } catch (error) {
      fail(`${where}: not a valid schema: ${error.message}`);
    }
  };
}

async function checkDocument(doc, what) {
  try {
    await SwaggerParser.validate(structuredClone(doc));
  } catch (error) {
    fail(`${what}: the validator refuses the document: ${error.message}`);
  }
  if (doc.openapi !== "3.1.0") fail(`${what}: openapi is ${doc.openapi}`);
  const compile = compiler(doc);
  for (const [name, schema] of Object.entries(doc.components?.schemas ?? {})) compile(schema, `${what} schema ${name}`);
  const ids = new Set();
  for (const [key, method, operation] of operations(doc)) {
    const where = `${what} ${method} ${key}`;
    if (ids.has(operation.operationId)) fail(`${where}: operationId ${operation.operationId} is used twice`);
    ids.add(operation.operationId);
    const placeholders = [...key.matchAll(/\{([^}]*)\}/g)].map((match) => match[1]).sort();
    const parameters = operation.parameters ?? [];
    const pathNames = parameters.filter((p) => p.in === "path").map((p) => p.name).sort();
    if (JSON.stringify(placeholders) !== JSON.stringify(pathNames)) {
      fail(`${where}: placeholders ${placeholders} but path parameters ${pathNames}`);
    }
    const seen = new Set();
    for (const parameter of parameters) {
      const id = `${parameter.in} ${parameter.name}`;
      if (seen.has(id)) fail(`${where}: parameter ${id} twice`);
      seen.add(id);
      if (parameter.in === "path" && parameter.required !== true) fail(`${where}: path parameter ${id} not required`);
      if (parameter.schema) compile(parameter.schema, `${where} parameter ${id}`);
      for (const media of Object.values(parameter.content ?? {})) compile(media.schema, `${where} parameter ${id}`);
    }
    for (const media of Object.values(operation.requestBody?.content ?? {})) compile(media.schema, `${where} body`);
    for (const [status, response] of Object.entries(operation.responses ?? {})) {
      for (const media of Object.values(response.content ?? {})) compile(media.schema, `${where} ${status}`);
    }
  }
  for (const [name, event] of Object.entries(doc["x-events"] ?? {})) compile(event.payload, `${what} event ${name}`);
}

function expectEqual(label, actual, expected) {
  if (JSON.stringify(actual) !== JSON.stringify(expected)) {
    fail(`${label}: got ${JSON.stringify(actual)}, expected ${JSON.stringify(expected)}`);
  }
}

async function checkPlugin(devcore, plugin) {
  const doc = parse(await run(devcore, ["--openapi", plugin]), "devcore --openapi");
  await checkDocument(doc, "plugin document");
  for (const [key, name] of [
    ["/arx-vyk-toxicity/v1/accounts/{accountId}", "accountId"],
    ["/arx-vyk-toxicity/v1/summoners/{summonerId}", "summonerId"],
  ]) {
    const get = doc.paths?.[key]?.get;
    if (!get) fail(`no GET ${key} in ${Object.keys(doc.paths ?? {})}`);
    const parameter = (get.parameters ?? []).find((p) => p.name === name);
    expectEqual(`${key} parameter`, [parameter?.in, parameter?.required, parameter?.schema?.type], ["path", true, "integer"]);
    expectEqual(`${key} 404`, get.responses?.["404"]?.$ref, "#/components/responses/NotFound");
  }
  if (!doc.info?.title) fail("the document has no title");
  console.log(`check_openapi: the plugin document is valid, ${operations(doc).length} operations, ` +
              `${Object.keys(doc.components.schemas).length} schemas, ${Object.keys(doc["x-events"] ?? {}).length} events`);
}

async function checkBlocks(program) {
  const doc = parse(await run(program, []), "the hand-made block's document");
  await checkDocument(doc, "hand-made document");
  const empty = parse(await run(program, ["empty"]), "the empty block's document");
  await checkDocument(empty, "empty document");
  expectEqual("empty document: paths", empty.paths, {});
  expectEqual("empty document: schemas", Object.keys(empty.components.schemas), ["DevcoreError"]);
  expectEqual("empty document: version", empty.info.version, "1.0.0");

  const paths = doc.paths;
  const point = "/demo/v1/points/{pointId}";
  const param = (operation, name) => (operation.parameters ?? []).find((p) => p.name === name);
  const awkward = 'Line one\nquote " backslash \\ control \u0001 lone \ufffd cut \ufffd end \u00e9';
  // [label, actual, expected]
  const cases = [
    ["path keys", Object.keys(paths), [point, "/demo/v1/points", "/demo/v1/any/{rest}", "/GetThing"]],
    ["tags", doc.tags, [{ name: "Plugins" }, { name: "Plugin demo" }]],
    ["title escaped", doc.info.title, 'demo "plugin"'],
    ["version without one", doc.info.version, "unknown"],
    ["same origin", doc.servers, [{ url: "/", description: "the devcore serving this document" }]],
    // location 2
    ["path uint64", param(paths[point].get, "pointId"),
      { name: "pointId", in: "path", required: true,
        schema: { type: "integer", format: "uint64", minimum: 0, maximum: 18446744073709551615 } }],
    // location 1, a bool: absent means false, so never required
    ["query bool", param(paths[point].get, "verbose"), { name: "verbose", in: "query", required: false, schema: { type: "boolean" } }],
    // location 0 without a placeholder, optional vector: one JSON text
    ["query vector", param(paths[point].get, "filter"),
      { name: "filter", in: "query", required: false,
        content: { "application/json": { schema: { anyOf: [{ type: "array", items: { type: "string" } }, { type: "null" }] } } } }],
    ["header", param(paths[point].get, "x-trace-id"),
      { name: "x-trace-id", in: "header", required: false, schema: { anyOf: [{ type: "string" }, { type: "null" }] } }],
    ["summary and help", [paths[point].get.summary, paths[point].get.description], ["Reads a point.", "Answers 404 for an unknown point."]],
    ["result struct", paths[point].get.responses["200"].content["application/json"].schema, { $ref: "#/components/schemas/Point" }],
    ["error answers", ["404", "500", "default"].map((s) => paths[point].get.responses[s].$ref),
      ["#/components/responses/NotFound", "#/components/responses/ErrorWithoutStatus", "#/components/responses/Error"]],
    ["error shape", doc.components.responses.Error.content["application/json"].schema, { $ref: "#/components/schemas/DevcoreError" }],
    // location 5
    ["body", [paths["/demo/v1/points"].post.requestBody.required,
      paths["/demo/v1/points"].post.requestBody.content["application/json"].schema],
      [true, { $ref: "#/components/schemas/Point" }]],
    ["body is no parameter", (paths["/demo/v1/points"].post.parameters ?? []).map((p) => p.name), ["dryRun"]],
    ["result vector of structs", paths["/demo/v1/points"].post.responses["200"].content["application/json"].schema,
      { type: "array", items: { $ref: "#/components/schemas/Point" } }],
    ["summary escaped", paths["/demo/v1/points"].post.summary, awkward],
    // method 0
    ["any method", Object.keys(paths["/demo/v1/any/{rest}"]), ["get", "post", "put", "patch", "delete"]],
    ["any method ids", Object.values(paths["/demo/v1/any/{rest}"]).map((o) => o.operationId),
      ["DemoV1AnyByRest_get", "DemoV1AnyByRest_post", "DemoV1AnyByRest_put", "DemoV1AnyByRest_patch", "DemoV1AnyByRest_delete"]],
    ["rest placeholder", param(paths["/demo/v1/any/{rest}"].get, "rest")?.in, "path"],
    ["template kept", paths["/demo/v1/any/{rest}"].get["x-function"].template, "/demo/v1/any/{+rest}"],
    // method 8
    ["custom method", paths["/demo/v1/points"]["x-custom-operations"]?.PURGE?.operationId, "PurgeDemoV1Points"],
    // a placeholder no argument takes, a path argument without a
    // placeholder and a second body argument
    ["placeholder without argument", param(paths[point].put, "pointId")?.schema, { type: "string" }],
    ["unbound", paths[point].put["x-unbound-arguments"], ["id", "second"]],
    ["shadowed", paths[point]["x-shadowed-routes"], ["GetDemoV1PointsByPointIdAgain"]],
    ["empty template", paths["/GetThing"]?.get?.responses["200"].content["application/json"].schema, { $ref: "#/components/schemas/Color" }],
    // types, sorted by name
    ["schemas", Object.keys(doc.components.schemas), ["DevcoreError", "Color", "Odd_name_T_", "Point"]],
    ["enumeration", [doc.components.schemas.Color.type, doc.components.schemas.Color.enum, doc.components.schemas.Color["x-enum-values"]],
      ["string", ["Blue", "Red"], { Blue: 2, Red: -1 }]],
    ["enumeration values noted", doc.components.schemas.Color.description, "Values: Blue = 2, Red = -1."],
    ["enumerator descriptions", doc.components.schemas.Color["x-enum-descriptions"], { Blue: "The sky's.", Red: "" }],
    ["odd name", [doc.components.schemas.Odd_name_T_.title, doc.components.schemas.Odd_name_T_.properties], ["Odd name<T>", {}]],
    ["field description escaped", doc.components.schemas.Point.properties.label, { description: awkward, type: "string" }],
    ["blob", doc.components.schemas.Point.properties.data, { type: "string", format: "byte", contentEncoding: "base64" }],
    ["object field", doc.components.schemas.Point.properties.extra, { description: "Any JSON value." }],
    ["unknown struct", doc.components.schemas.Point.properties.missing.type, "object"],
    ["float", doc.components.schemas.Point.properties.ratio, { anyOf: [{ type: "number", format: "float" }, { type: "null" }] }],
    ["type extras", [doc.components.schemas.Point["x-namespace"], doc.components.schemas.Point["x-tags"]], ["Demo", ["demo"]]],
    // events
    ["events", Object.keys(doc["x-events"]), ["OnPointMoved", "OnSomething", "OnUnknown"]],
    ["event payload", doc["x-events"].OnPointMoved,
      { description: "A point moved.", nameSpace: "Demo", tags: ["Plugins", "Plugin demo"], payloadType: "Point",
        payload: { $ref: "#/components/schemas/Point" } }],
    ["event without payload type", doc["x-events"].OnSomething.payload.$ref, undefined],
    ["event of an unknown type", doc["x-events"].OnUnknown.payload.type, "object"],
  ];
  for (const [label, actual, expected] of cases) expectEqual(label, actual, expected);

  // Values the schemas must take or refuse.
  const compile = compiler(doc);
  const pointSchema = compile({ $ref: "#/components/schemas/Point" }, "Point");
  const errorSchema = compile({ $ref: "#/components/schemas/DevcoreError" }, "DevcoreError");
  const full = {
    x: -1, y: null, label: "a", color: "Blue", names: ["a"], neighbours: [{ x: 2, neighbours: [] }],
    attributes: { a: 5 }, data: "AAE=", extra: [1, { a: null }], missing: {}, level: -128, ratio: 0.5,
  };
  const values = [
    ["every field", pointSchema, full, true],
    ["optional double null", pointSchema, { y: null }, true],
    ["enumerator name unknown", pointSchema, { color: "Green" }, false],
    ["enumerator value instead of name", pointSchema, { color: 2 }, false],
    ["int32 above range", pointSchema, { x: 2147483648 }, false],
    ["int8 below range", pointSchema, { level: -129 }, false],
    ["required member null", pointSchema, { x: null }, false],
    ["vector given a text", pointSchema, { names: "a" }, false],
    ["nested struct wrong", pointSchema, { neighbours: [{ x: "a" }] }, false],
    ["uint64 map value negative", pointSchema, { attributes: { a: -1 } }, false],
    ["uint64 map value fraction", pointSchema, { attributes: { a: 1.5 } }, false],
    ["blob given a number", pointSchema, { data: 5 }, false],
    ["error answer", errorSchema, { status: 404, message: "No route" }, true],
    ["error answer without message", errorSchema, { status: 404 }, false],
    ["error answer status text", errorSchema, { status: "404", message: "x" }, false],
  ];
  for (const [label, validate, value, expected] of values) {
    if (validate(value) !== expected) fail(`value "${label}": expected ${expected ? "accepted" : "refused"}`);
  }
  console.log(`check_openapi: the hand-made document passes ${cases.length} checks and ${values.length} values`);
}

try {
  if (mode === "plugin" && rest.length === 2) {
    await checkPlugin(rest[0], rest[1]);
  } else if (mode === "blocks" && rest.length === 1) {
    await checkBlocks(rest[0]);
  } else {
    fail("usage: check_openapi.mjs MODULES plugin DEVCORE PLUGIN | MODULES blocks PROGRAM");
  }
} catch (error) {
  // A document without a member a check reads.
  fail(`a check could not read the document: ${error.stack}`);
}
