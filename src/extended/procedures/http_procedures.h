#pragma once
// The procedures that ask web services over the HTTP layer of LOAD CSV (http and https only, also for every
// redirect; certificates checked; its time-out and body cap):
//  - apoc.load.jsonParams: a JSON document fetched with the caller's headers, by GET or, with a non-empty
//    payload, by POST; one record per element of an array answer, one for any other answer.
//  - apoc.spatial.geocode, geocodeOnce and reverseGeocode: a geocoding service reached through a URL
//    template (the configuration's url or reverseUrl), its answer read as an array of places with "lat",
//    "lon" and "display_name".

#include <string>
#include <vector>

#include "cypher/catalog/invocation.h"
#include "cypher/cypher_error.h"

namespace pelmanor {

struct HttpFetchError;

// The error of apoc.load.jsonParams for a failed request: "{url}: status code {n}" (with
// " (redirected from {first url})" after redirects) for a failure status, the client's text otherwise.
CypherError json_params_fetch_error(HttpFetchError error, const std::string& requested_url);

// The place text as a query value: ASCII letters, digits and "-._~" stay, a space becomes "+", every other
// byte becomes %XX (upper-case hexadecimal).
std::string geocode_encode(std::string_view place);

CypherResult<std::vector<Row>> apoc_load_json_params(const ProcedureInvocation& call);
CypherResult<std::vector<Row>> apoc_spatial_geocode(const ProcedureInvocation& call);

}  // namespace pelmanor
