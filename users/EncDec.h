// The password encoding of the accounts file and of the "Windows Password" setting: an
// exclusive-or with a key, then Base64. The service decodes with the same built-in key.
#pragma once

#include <string>

namespace tw {

// The built-in key; its characters themselves are the mask.
extern const char* const kBuiltinEncodingKey;

// Masks clear with key (the built-in key when key is empty) and returns it in Base64.
std::string EncodeString(const std::string& clear, const std::string& key);
// Decodes the Base64 text and removes the mask; raises "Invalid Character" on bad Base64.
std::string DecodeString(const std::string& encoded, const std::string& key);

} // namespace tw
