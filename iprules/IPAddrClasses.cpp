/*
 * Turns the low and high texts of a range entry into IPv4 values and checks the entry. CheckRange
 * runs ValidAddress on each text before it builds a TIPRange, so inet_addr only sees texts already
 * split into four numbers. RangeCheckMessage then turns the outcome into the text shown.
 */
#include "iprules/IPAddrClasses.h"

#include "iprules/IPAddrUtils.h"
#include "platform/Inet.h"

namespace tw {

namespace {

// The text without characters of codes 0-32 at either end.
std::string Trim(const std::string& text) {
    auto isBlank = [](char c) { return static_cast<unsigned char>(c) <= 32; };
    std::size_t begin = 0, end = text.size();
    while (begin < end && isBlank(text[begin]))
        ++begin;
    while (end > begin && isBlank(text[end - 1]))
        --end;
    return text.substr(begin, end - begin);
}

} // namespace

TIPRange::TIPRange(const std::string& low, const std::string& high) {
    SetLow(low);
    SetHigh(high);
}

void TIPRange::SetLow(const std::string& text) {
    LowAddress = inet_addr(Trim(text));
}

void TIPRange::SetHigh(const std::string& text) {
    HighAddress = inet_addr(Trim(text));
}

bool TIPRange::IsValid() const {
    return NetToHostLong(LowAddress) <= NetToHostLong(HighAddress);
}

TRangeCheck CheckRange(const std::string& low, const std::string& high) {
    if (!ValidAddress(low))
        return TRangeCheck::InvalidLow;
    if (!ValidAddress(high))
        return TRangeCheck::InvalidHigh;
    if (!TIPRange(low, high).IsValid())
        return TRangeCheck::OutOfOrder;
    return TRangeCheck::Valid;
}

std::string RangeCheckMessage(TRangeCheck check) {
    switch (check) {
    case TRangeCheck::Valid:
        return {};
    case TRangeCheck::InvalidLow:
        return InvalidAddressMessage("low");
    case TRangeCheck::InvalidHigh:
        return InvalidAddressMessage("high");
    case TRangeCheck::OutOfOrder:
        return kInvalidRangeMessage;
    }
    // Reached only for a value outside the four enumerators.
    return {};
}

} // namespace tw
