/*
 * Checks address and mask texts through one shared splitting step. IPAddressParts turns dots into
 * commas and splits the text by comma-text rules, and FourParts asks for exactly four parts that
 * pass a per-part test. The two checks differ only in whether "*" passes, and the messages break
 * their lines with "\r".
 */
#include "iprules/IPAddrUtils.h"

#include "controller/CommaText.h"

#include <algorithm>

namespace tw {

const char* const kInvalidRangeMessage = "The range is invalid.  High IP address is lesser\r"
                                         "than low IP address.";
const char* const kInvalidMaskMessage =
    "The mask is invalid.  It must contain four dot-separated\r"
    "parts, and each part must be either an * symbol, or a number\r"
    "between 0 - 255.";

namespace {

template <typename PartCheck> bool FourParts(const std::string& text, PartCheck partIsValid) {
    const TStrings parts = IPAddressParts(text);
    return parts.size() == 4 && std::all_of(parts.begin(), parts.end(), partIsValid);
}

} // namespace

TStrings IPAddressParts(const std::string& text) {
    std::string commas = text;
    // Dots become commas so that one CommaTextToList call splits on dots, commas and blanks alike.
    std::replace(commas.begin(), commas.end(), '.', ',');
    return CommaTextToList(commas);
}

int IPAddressPartValue(const std::string& part) {
    // An empty part comes from "10..0.1" or from a final ".".
    if (part.empty())
        return -1;
    int value = 0;
    for (char c : part) {
        // Signs, blanks and hex markers fail here, so "+1", "-1" and "$A" are refused.
        if (c < '0' || c > '9')
            return -1;
        value = value * 10 + (c - '0');
        // Stops at the first value over 255, so no digit string can overflow: "99999999999" fails
        // once it reaches 999.
        if (value > 255)
            return -1;
    }
    return value;
}

bool ValidAddress(const std::string& text) {
    return FourParts(text, [](const std::string& part) { return IPAddressPartValue(part) >= 0; });
}

bool ValidMask(const std::string& text) {
    return FourParts(
        text, [](const std::string& part) { return part == "*" || IPAddressPartValue(part) >= 0; });
}

std::string InvalidAddressMessage(const std::string& which) {
    return "The " + which +
           " IP address is invalid.  It must contain four dot-separated\r"
           "parts, and each part must be a number between 0 - 255.";
}

} // namespace tw
