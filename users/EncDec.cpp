/*
 * Masks bytes by exclusive-or with a key and then encodes them in Base64; decoding reverses those
 * steps.
 */
#include "users/EncDec.h"

#include "net/msutils.h"

#include <algorithm>

namespace tw {

const char* const kBuiltinEncodingKey =
    "GL8rYHEorIzjSJ7oUKIzwEinUADulCJpAAM2bTWlytq1MZGlrELwisJvAOXli2pziVRhOD9=";

namespace {

// Only the first min(length, key length) bytes are masked, and later bytes pass through unchanged.
// Exclusive-or undoes itself, so this function serves both directions.
std::string Mask(std::string bytes, const std::string& key) {
    const std::string& mask = key.empty() ? std::string(kBuiltinEncodingKey) : key;
    std::size_t n = std::min(bytes.size(), mask.size());
    for (std::size_t i = 0; i < n; ++i)
        bytes[i] = static_cast<char>(bytes[i] ^ mask[i]);
    return bytes;
}

} // namespace

std::string EncodeString(const std::string& clear, const std::string& key) {
    return EncodeBase64(Mask(clear, key));
}

std::string DecodeString(const std::string& encoded, const std::string& key) {
    return Mask(DecodeBase64(encoded), key);
}

} // namespace tw
