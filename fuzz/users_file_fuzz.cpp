// Fuzz target of the users file: any bytes as "users.dat" go through the start-up steps
// (conversion, then load). Whatever loads must save and load again to the same bytes, and
// nothing may crash, hang or lose the old records of a failed conversion.
#include "fuzz/FuzzScratch.h"
#include "users/FTPClasses.h"

#include <cstdio>
#include <cstdlib>

using tw::fuzz::ReadBytes;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static tw::fuzz::TScratchDir scratch;
    const std::string path = scratch.Fresh("users.dat");
    tw::fuzz::WriteBytes(path, data, size);
    const std::string input(reinterpret_cast<const char*>(data), size);

    try {
        tw::ConvertUsersFile(path);
    } catch (const tw::EUsersConversionError&) {
        // The old records are never lost: still in the users file, or whole in "temp.rec".
        TW_FUZZ_CHECK(ReadBytes(path) == input || ReadBytes(scratch / "temp.rec") == input);
        return 0;
    }
    tw::TUserList users;
    try {
        users.LoadFromFile(path);
    } catch (const tw::EUsersFileSizeError&) {
        TW_FUZZ_CHECK(users.Count() == 0);
        return 0;
    } catch (const tw::Exception&) {
        // A password that does not decode ends the load; the accounts before it stay.
    }
    const std::string saved = scratch / "saved.dat";
    users.SaveToFile(saved);
    const std::string first = ReadBytes(saved);
    TW_FUZZ_CHECK(first.size() == static_cast<std::size_t>(users.Count()) * tw::kUserRecordSize);
    tw::TUserList again;
    again.LoadFromFile(saved);
    TW_FUZZ_CHECK(again.Count() == users.Count());
    again.SaveToFile(saved);
    TW_FUZZ_CHECK(ReadBytes(saved) == first);
    for (int i = 0; i < users.Count(); ++i) {
        const tw::TUserRecord& data = users.GetUser(i)->Data;
        TW_FUZZ_CHECK(users.Find(data.UserName.Get(), data.IPHome.Get()) <= i);
    }
    return 0;
}
