/*
 * Exposes two GET routes, one per id kind. Each handler puts its id into an upstream URL under the
 * build-time base URL and has LookUp fetch it. A successful reply's body becomes the route's
 * value; anything else becomes an error result carrying the response's status and message.
 */
#include "toxicity/toxicity_plugin.h"

#include <utility>

#include "http/http_client.h"
#include "remoting/remoting_registry.h"
#include "util/format.h"

#ifndef QMX_TOXICITY_BASE_URL
#error "the build defines QMX_TOXICITY_BASE_URL"
#endif

namespace Zarn {

const char kToxicityBaseUrl[] = QMX_TOXICITY_BASE_URL;

RouteResult ErrorResult(int32_t status, std::string_view message) {
  RouteResult result;
  result.SetError(message);
  result.status = status;
  return result;
}

void ToxicityPlugin::RegisterApi() {
  // The "{accountId}" placeholder feeds GetAccount's only argument, declared as a path argument.
  AddRoute("/arx-vyk-toxicity/v1/accounts/{accountId}", this, &ToxicityPlugin::GetAccount)
      .PathArgument("accountId", "", TypeRef{});
  AddRoute("/arx-vyk-toxicity/v1/summoners/{summonerId}", this, &ToxicityPlugin::GetSummoner)
      .PathArgument("summonerId", "", TypeRef{});
}

RouteResult ToxicityPlugin::GetAccount(uint64_t accountId) {
  return LookUp(Format("%1/api/v1/accounts/%2", kToxicityBaseUrl, accountId));
}

RouteResult ToxicityPlugin::GetSummoner(uint64_t summonerId) {
  return LookUp(Format("%1/api/v1/summoners/%2", kToxicityBaseUrl, summonerId));
}

RouteResult ToxicityPlugin::LookUp(std::string url) {
  HttpResponse response = Get(std::move(url), kToxicityRequestOption);
  // Success needs both a status from 200 to 299 and a decodeFailed of zero; a 200 whose
  // decodeFailed is nonzero still goes to ErrorResult.
  if (response.status >= 200 && response.status <= 299 && response.decodeFailed == 0) {
    RouteResult result;
    result.value.TakeFrom(response.body);
    return result;
  }
  return ErrorResult(response.status, response.message);
}

}  // namespace Zarn
