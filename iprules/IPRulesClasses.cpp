/*
 * Makes, shows and stores IP rule records. Each rule is a 55-byte TIPRule that is copied whole to
 * and from the file, so unknown kinds, reserved bytes and the bytes after a short text are saved
 * as they were loaded. TRulesList owns its rules and its members lock a recursive mutex, so
 * LoadFromFile can call Clear and Add while it already holds that mutex.
 */
#include "iprules/IPRulesClasses.h"

#include "platform/Files.h"
#include "users/RecordFiles.h"

#include <cstring>

namespace tw {

namespace {

std::unique_ptr<TIPRule> NewRule(std::uint8_t kind, const std::string& low,
                                 const std::string& high) {
    auto rule = std::make_unique<TIPRule>();
    // Zeroes the reserved bytes and the slack after short texts, so two rules made from the same
    // texts save to the same bytes.
    std::memset(rule.get(), 0, sizeof(TIPRule));
    rule->Kind = kind;
    rule->Low.Set(low);
    rule->High.Set(high);
    return rule;
}

} // namespace

std::unique_ptr<TIPRule> NewRangeRule(const std::string& low, const std::string& high) {
    return NewRule(rkRange, low, high);
}

std::unique_ptr<TIPRule> NewMaskRule(const std::string& mask) {
    return NewRule(rkMask, mask, "");
}

std::string RuleDisplayText(const TIPRule& rule) {
    switch (rule.Kind) {
    case rkRange:
        return rule.Low.Get() + " - " + rule.High.Get();
    case rkMask:
        return rule.Low.Get();
    default:
        return {};
    }
}

int TRulesList::Add(std::unique_ptr<TIPRule> rule) {
    std::lock_guard lock(FLock);
    FRules.push_back(std::move(rule));
    // The index of the new rule, which is always the last one.
    return static_cast<int>(FRules.size()) - 1;
}

void TRulesList::Clear() {
    std::lock_guard lock(FLock);
    FRules.clear();
}

void TRulesList::Delete(int index) {
    std::lock_guard lock(FLock);
    if (index < 0 || index >= static_cast<int>(FRules.size()))
        RaiseListIndexError(index);
    FRules.erase(FRules.begin() + index);
}

int TRulesList::Count() const {
    std::lock_guard lock(FLock);
    return static_cast<int>(FRules.size());
}

TIPRule* TRulesList::GetRule(int index) const {
    std::lock_guard lock(FLock);
    if (index < 0 || index >= static_cast<int>(FRules.size()))
        RaiseListIndexError(index);
    // The pointer stays valid until the rule is deleted, or the list is cleared or replaced by a
    // load or an assignment.
    return FRules[static_cast<std::size_t>(index)].get();
}

void TRulesList::Assign(const TPersistent* source) {
    const auto* other = dynamic_cast<const TRulesList*>(source);
    // A null source also fails the cast and goes to TPersistent::Assign.
    if (other == nullptr) {
        TPersistent::Assign(source);
        return;
    }
    if (other == this)
        return;
    // The source's records are copied under its lock alone, then put in under this list's
    // lock, so the two locks are never held together.
    std::vector<std::unique_ptr<TIPRule>> copies;
    {
        std::lock_guard lock(other->FLock);
        copies.reserve(other->FRules.size());
        for (const auto& rule : other->FRules)
            copies.push_back(std::make_unique<TIPRule>(*rule));
    }
    std::lock_guard lock(FLock);
    FRules = std::move(copies);
}

void TRulesList::LoadFromFile(const std::string& path) {
    // Clear and Add lock the same recursive mutex again on this thread.
    std::lock_guard lock(FLock);
    Clear();
    if (!FileExists(path))
        return;
    TRecordFileReader reader(path);
    // Each whole 55-byte record is copied into a rule of its own, in file order.
    reader.ReadRecords(kIPRuleSize, [this](const char* record) {
        Add(std::make_unique<TIPRule>(*reinterpret_cast<const TIPRule*>(record)));
    });
}

void TRulesList::SaveToFile(const std::string& path) const {
    std::lock_guard lock(FLock);
    TRecordFileWriter writer(path);
    for (const auto& rule : FRules)
        writer.Write(rule.get(), kIPRuleSize);
    // The old file is replaced only at Commit, so a failure before it leaves the old file in
    // place.
    writer.Commit();
}

} // namespace tw
