// Fuzz target of the rules file: any bytes as "iprules.rec" load their whole records, which
// save back to exactly the same bytes; the same bytes as text go through the address checks.
#include "fuzz/FuzzScratch.h"
#include "iprules/IPAddrClasses.h"
#include "iprules/IPAddrUtils.h"
#include "iprules/IPRulesClasses.h"

#include <cstdio>
#include <cstdlib>

using tw::fuzz::ReadBytes;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static tw::fuzz::TScratchDir scratch;
    const std::string path = scratch.Fresh("iprules.rec");
    tw::fuzz::WriteBytes(path, data, size);
    const std::string input(reinterpret_cast<const char*>(data), size);
    const std::size_t whole = size / tw::kIPRuleSize * tw::kIPRuleSize;

    tw::TRulesList rules;
    bool failed = false;
    try {
        rules.LoadFromFile(path);
    } catch (const tw::EInOutError&) {
        failed = true;
    }
    TW_FUZZ_CHECK(failed == (whole != size));
    TW_FUZZ_CHECK(static_cast<std::size_t>(rules.Count()) == size / tw::kIPRuleSize);
    for (int i = 0; i < rules.Count(); ++i)
        TW_FUZZ_CHECK(tw::RuleDisplayText(*rules.GetRule(i)).size() <= 35);
    tw::TRulesList copy;
    copy.Assign(&rules);
    copy.SaveToFile(path);
    TW_FUZZ_CHECK(ReadBytes(path) == input.substr(0, whole));

    // The address checks never accept what the conversion cannot read as four numbers.
    if (tw::ValidAddress(input)) {
        tw::TStrings parts = tw::IPAddressParts(input);
        TW_FUZZ_CHECK(parts.size() == 4);
    }
    tw::RangeCheckMessage(tw::CheckRange(input, input));
    tw::ValidMask(input);
    return 0;
}
