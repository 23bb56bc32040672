#pragma once
// Transport encodings of texts (Base64 with either alphabet, form-style percent-encoding), the parts of a
// URL text and the JSON path function.

#include "extended/functions/apoc_routine.h"

namespace pelmanor {

CypherResult<Value> apoc_text_base64encode(ApocArgs args, int url);  // 1 for base64urlencode
CypherResult<Value> apoc_text_base64decode(ApocArgs args, int url);  // 1 for base64urldecode
CypherResult<Value> apoc_text_urlencode(ApocArgs args, int);
CypherResult<Value> apoc_text_urldecode(ApocArgs args, int);
CypherResult<Value> apoc_data_url(ApocArgs args, int);
CypherResult<Value> apoc_json_path(ApocArgs args, int);

}  // namespace pelmanor
