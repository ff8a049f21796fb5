// The IP rules: the rule record of "iprules.rec" (which the service reads on its own), the
// owning, locked list of rules, and the file.
#pragma once

#include "platform/Classes.h"
#include "users/ShortString.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace tw {

constexpr std::size_t kIPRuleSize = 55;
constexpr std::size_t kIPRuleTextLength = 16; // the most characters Low and High hold

// Values of TIPRule::Kind; a rule of any other kind is carried unchanged.
constexpr std::uint8_t rkRange = 0;
constexpr std::uint8_t rkMask = 1;

// One record of "iprules.rec", byte for byte.
#pragma pack(push, 1)
struct TIPRule {
    std::uint8_t Reserved[20]; // not interpreted here; zero in a rule made here
    std::uint8_t Kind;
    TShortString<kIPRuleTextLength> Low;  // range: low address; mask: the mask text
    TShortString<kIPRuleTextLength> High; // range: high address; mask: empty
};
#pragma pack(pop)
static_assert(sizeof(TIPRule) == kIPRuleSize);
static_assert(offsetof(TIPRule, Kind) == 20 && offsetof(TIPRule, Low) == 21 &&
              offsetof(TIPRule, High) == 38);

// New rules, every other byte zero; texts are cut to 16 characters.
std::unique_ptr<TIPRule> NewRangeRule(const std::string& low, const std::string& high);
std::unique_ptr<TIPRule> NewMaskRule(const std::string& mask);

// "low - high" for a range, the mask for a mask, "" for any other kind.
std::string RuleDisplayText(const TIPRule& rule);

// The rules, in file order. Every operation holds the list's re-entrant lock throughout.
class TRulesList : public TPersistent {
public:
    TRulesList() = default;
    ~TRulesList() override = default;

    // Appends the rule and takes it over; no duplicate test.
    int Add(std::unique_ptr<TIPRule> rule);
    void Clear();
    // Removes the rule at index; EListError when out of range.
    void Delete(int index);
    int Count() const;
    // The rule at index, still owned by the list; EListError when out of range.
    TIPRule* GetRule(int index) const;

    // From a TRulesList: becomes a copy of its records, in order (assigning a list to itself
    // changes nothing). Any other source raises EConvertError.
    void Assign(const TPersistent* source) override;
    std::string ClassName() const override { return "TRulesList"; }

    // Replaces the list by the file's rules; no file gives an empty list. A file that ends
    // inside a record raises EInOutError after the whole records are in the list.
    void LoadFromFile(const std::string& path);
    // Replaces the file, atomically, by the records as they are; raises EInOutError.
    void SaveToFile(const std::string& path) const;

private:
    std::vector<std::unique_ptr<TIPRule>> FRules;
    mutable std::recursive_mutex FLock;
};

} // namespace tw
