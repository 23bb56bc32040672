#pragma once
// Digests of a value's text (MD5, SHA-1, SHA-256, SHA-384, SHA-512, lower-case hexadecimal) and the
// compression of texts to bytes (gzip, raw DEFLATE or none) and back. The digests compare content; they are
// no integrity or security feature.

#include "extended/functions/apoc_routine.h"

namespace pelmanor {

enum class DigestKind : int { Md5, Sha1, Sha256, Sha384, Sha512 };

CypherResult<Value> apoc_util_digest(ApocArgs args, int kind);  // DigestKind
CypherResult<Value> apoc_util_compress(ApocArgs args, int);
CypherResult<Value> apoc_util_decompress(ApocArgs args, int);

}  // namespace pelmanor
