#include "users/FTPClasses.h"

#include "platform/Files.h"
#include "users/EncDec.h"
#include "users/RecordFiles.h"

#include <cstring>
#include <fstream>
#include <new>

namespace tw {

namespace {

// The directory part of a path, with its final separator ("" for a bare file name).
std::string DirectoryPart(const std::string& path) {
    auto slash = path.rfind('/');
    return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

// The first byte of a file; false when the file is empty or cannot be read.
bool ReadFirstByte(const std::string& path, std::uint8_t& byte) {
    std::ifstream in(path, std::ios::binary);
    char c = 0;
    if (!in.get(c))
        return false;
    byte = static_cast<std::uint8_t>(c);
    return true;
}

char UpCase(char c) {
    return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
}

// The field's text equals text with a-z folded to upper case; no copies are made, as Find
// runs over every account.
bool SameText(const TShortString<255>& field, const std::string& text) {
    if (field.Length != text.size())
        return false;
    for (std::size_t i = 0; i < text.size(); ++i)
        if (UpCase(field.Chars[i]) != UpCase(text[i]))
            return false;
    return true;
}

} // namespace

TUser::TUser() {
    std::memset(&Data, 0, sizeof Data);
    Data.FormatVersion = kUserFormatVersion;
}

TUser::TUser(const TUserRecord& data) : Data(data) {}

EUsersFileSizeError::EUsersFileSizeError()
    : EUsersFileFatalError("Existing file, containing user information\r"
                           "is not compatible with current version.") {}

EUsersConversionError::EUsersConversionError(const std::string& oldRecordsPath)
    : EUsersFileFatalError("There was an error converting existing users file to new version\r"
                           "Please manually delete users.dat in FTP server directory" +
                           (oldRecordsPath.empty()
                                ? std::string()
                                : "\rThe old accounts are kept in " + oldRecordsPath)) {}

int ReportFatalUsersFileError(
    const EUsersFileFatalError& error,
    const std::function<void(const std::string& caption, const std::string& text)>& showErrorBox) {
    showErrorBox(kUsersFileErrorCaption, error.Message());
    return 1;
}

int TUserList::Count() const {
    std::lock_guard lock(FLock);
    return static_cast<int>(FUsers.size());
}

TUser* TUserList::GetUser(int index) const {
    std::lock_guard lock(FLock);
    if (index < 0 || index >= static_cast<int>(FUsers.size()))
        RaiseListIndexError(index);
    return FUsers[static_cast<std::size_t>(index)].get();
}

int TUserList::Add(std::unique_ptr<TUser>&& user) {
    std::lock_guard lock(FLock);
    const std::string name = user->Data.UserName.Get();
    const std::string ipHome = user->Data.IPHome.Get();
    for (const auto& existing : FUsers)
        if (SameText(existing->Data.UserName, name) && SameText(existing->Data.IPHome, ipHome))
            throw Exception(Format("User %s:%s already exists", name.c_str(), ipHome.c_str()));
    FUsers.push_back(std::move(user));
    ++FChanges;
    return static_cast<int>(FUsers.size()) - 1;
}

void TUserList::Clear() {
    std::lock_guard lock(FLock);
    FUsers.clear();
    ++FChanges;
}

int TUserList::Find(const std::string& userName, const std::string& ipHome) const {
    std::lock_guard lock(FLock);
    const int count = static_cast<int>(FUsers.size());
    for (int i = 0; i < count; ++i) {
        const TUserRecord& data = FUsers[static_cast<std::size_t>(i)]->Data;
        if (SameText(data.UserName, userName) && SameText(data.IPHome, ipHome))
            return i;
    }
    for (int i = 0; i < count; ++i) {
        const TUserRecord& data = FUsers[static_cast<std::size_t>(i)]->Data;
        if (data.IPHome.Length == 0 && SameText(data.UserName, userName))
            return i;
    }
    return -1;
}

bool TUserList::IsConnected(const std::string& userName, const std::string& ipHome) const {
    std::lock_guard lock(FLock);
    int index = Find(userName, ipHome);
    return index >= 0 && FUsers[static_cast<std::size_t>(index)]->CurrentlyConnected;
}

void TUserList::LoadFromFile(const std::string& path) {
    std::lock_guard lock(FLock);
    Clear();
    if (!FileExists(path))
        return;
    TRecordFileReader reader(path);
    if (reader.Size() % kUserRecordSize != 0)
        throw EUsersFileSizeError();
    // The decoding lets the thread's pending messages run, and a handler may use this list
    // (the lock is re-entrant): the accounts are gathered apart and become the list at the
    // end, also when an error ends the load.
    std::vector<std::unique_ptr<TUser>> loaded;
    loaded.reserve(reader.Size() / kUserRecordSize);
    try {
        reader.ReadRecords(kUserRecordSize, [&loaded](const char* record) {
            auto user = std::make_unique<TUser>(*reinterpret_cast<const TUserRecord*>(record));
            user->Data.Password.Set(DecodeString(user->Data.Password.Get(), ""));
            if (user->Data.FormatVersion < kUserFormatVersion)
                user->Data.Delete = user->Data.Write;
            loaded.push_back(std::move(user));
        });
    } catch (...) {
        TakeLoaded(loaded);
        throw;
    }
    TakeLoaded(loaded);
}

void TUserList::TakeLoaded(std::vector<std::unique_ptr<TUser>>& loaded) {
    FUsers = std::move(loaded);
    ++FChanges;
}

void TUserList::SaveToFile(const std::string& path) const {
    std::lock_guard lock(FLock);
    // Every password is encoded and checked before the file is touched. The encoding lets the
    // thread's pending messages run, and a handler may change this list (the lock is
    // re-entrant): the accounts are taken by index, and the passwords are encoded afresh when
    // the list changed meanwhile, so the file holds the list as it stands.
    std::vector<std::string> passwords;
    for (bool changed = true; changed;) {
        const std::uint64_t changes = FChanges;
        passwords.clear();
        passwords.reserve(FUsers.size());
        for (std::size_t i = 0; i < FUsers.size(); ++i) {
            std::string encoded = EncodeString(FUsers[i]->Data.Password.Get(), "");
            if (FChanges != changes)
                break;
            const TUserRecord& data = FUsers[i]->Data;
            if (encoded.size() > 255)
                throw EUserPasswordTooLong(
                    Format("The password of user %s:%s is too long to be stored: it may have "
                           "at most %zu characters",
                           data.UserName.Get().c_str(), data.IPHome.Get().c_str(),
                           kMaxClearPasswordLength));
            passwords.push_back(std::move(encoded));
        }
        changed = FChanges != changes;
    }
    TRecordFileWriter writer(path);
    for (std::size_t i = 0; i < FUsers.size(); ++i) {
        // The record is put together in the writer's piece, in place.
        auto* record = new (writer.Append(kUserRecordSize)) TUserRecord(FUsers[i]->Data);
        record->FormatVersion = kUserFormatVersion;
        record->UserName.ZeroSlack();
        record->Password.Set(passwords[i]);
        record->HomeDirectory.ZeroSlack();
        record->IPHome.ZeroSlack();
        std::memset(record->Reserved, 0, sizeof record->Reserved);
    }
    writer.Commit();
}

void ConvertUsersFile(const std::string& path) {
    std::uint8_t formatVersion = 0;
    if (!FileExists(path) || !ReadFirstByte(path, formatVersion) ||
        formatVersion >= kConvertedFormatVersion)
        return;
    const std::string oldRecords = DirectoryPart(path) + "temp.rec";
    if (!MoveFile(path, oldRecords))
        throw EUsersConversionError("");
    try {
        // The new file replaces nothing until every record is written, so a failure leaves
        // the old records whole in "temp.rec" and no half-converted users file.
        TRecordFileReader reader(oldRecords);
        TRecordFileWriter writer(path);
        char record[kUserRecordSize];
        reader.ReadRecords(kFirstFormatRecordSize, [&](const char* old) {
            std::memcpy(record, old, kFirstFormatRecordSize);
            std::memset(record + kFirstFormatRecordSize, 0,
                        kUserRecordSize - kFirstFormatRecordSize);
            record[0] = static_cast<char>(kConvertedFormatVersion);
            writer.Write(record, sizeof record);
        });
        writer.Commit();
    } catch (const Exception&) {
        throw EUsersConversionError(oldRecords);
    }
    DeleteFile(oldRecords); // the converted file is in place; a stale copy harms nothing
}

} // namespace tw
