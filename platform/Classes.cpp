/*
 * Assign hands the copy to the source's AssignTo; the base AssignTo refuses by raising
 * EConvertError.
 */
#include "platform/Classes.h"

#include "platform/SysUtils.h"

namespace tw {

void TPersistent::Assign(const TPersistent* source) {
    // AssignError never returns, so a null source throws, named "nil", before the dereference
    // below.
    if (source == nullptr)
        AssignError(nullptr);
    source->AssignTo(*this);
}

void TPersistent::AssignTo(TPersistent& dest) const {
    dest.AssignError(this);
}

void TPersistent::AssignError(const TPersistent* source) const {
    const std::string sourceName = source != nullptr ? source->ClassName() : "nil";
    throw EConvertError(
        Format("Cannot assign a %s to a %s", sourceName.c_str(), ClassName().c_str()));
}

} // namespace tw
