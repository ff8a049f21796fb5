// The root of the classes whose contents can be copied from one object to another: a class
// overrides Assign for the sources it understands and hands every other source on, so that
// an assignment nobody understands is refused with the conversion error.
#pragma once

#include <string>

namespace tw {

class TPersistent {
public:
    TPersistent() = default;
    virtual ~TPersistent() = default;
    TPersistent(const TPersistent&) = delete;
    TPersistent& operator=(const TPersistent&) = delete;

    // Copies source's contents into this object. Here: lets source copy itself into this
    // object (AssignTo); a null source, or one that cannot, raises EConvertError
    // "Cannot assign a <source class> to a <this class>".
    virtual void Assign(const TPersistent* source);
    virtual std::string ClassName() const { return "TPersistent"; }

protected:
    // Copies this object into dest; here it refuses.
    virtual void AssignTo(TPersistent& dest) const;
    [[noreturn]] void AssignError(const TPersistent* source) const;
};

} // namespace tw
