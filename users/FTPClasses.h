// The accounts: one account record (`TUser`), the owning, locked list of accounts
// (`TUserList`), the users file "users.dat" that the service reads on its own, and the
// one-time conversion of files in the first, shorter record format.
#pragma once

#include "platform/SysUtils.h"
#include "users/ShortString.h"

#include <bit>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace tw {

static_assert(std::endian::native == std::endian::little,
              "the record files hold little-endian numbers and are read in place");

constexpr std::size_t kUserRecordSize = 1050;
constexpr std::size_t kFirstFormatRecordSize = 1030;
constexpr std::uint8_t kUserFormatVersion = 4;      // every record written
constexpr std::uint8_t kConvertedFormatVersion = 3; // records made by the conversion
// The longest clear password whose encoding fits the 255 characters of the record.
constexpr std::size_t kMaxClearPasswordLength = 189;

// One record of "users.dat", byte for byte. Flags are 0 or 1; any non-zero byte reads as yes.
#pragma pack(push, 1)
struct TUserRecord {
    std::uint8_t FormatVersion;
    TShortString<255> UserName;
    TShortString<255> Password; // encoded in the file, clear in memory
    TShortString<255> HomeDirectory;
    TShortString<255> IPHome; // empty: valid on every IP home
    std::uint8_t Read;
    std::uint8_t Write;
    std::uint8_t List;
    std::uint8_t ApplyIPRules;
    std::uint8_t Zip;
    std::uint8_t Copy;
    std::uint8_t Pass;
    std::uint8_t Stamp;
    std::uint8_t Dos;
    std::uint8_t Delete;
    std::uint8_t Rights;
    std::int32_t Quota; // megabytes, 0 = unlimited
    std::uint8_t Suspended;
    std::uint8_t Reserved[9];
};
#pragma pack(pop)
static_assert(sizeof(TUserRecord) == kUserRecordSize);
static_assert(offsetof(TUserRecord, IPHome) == 769 && offsetof(TUserRecord, Read) == 1025 &&
              offsetof(TUserRecord, Delete) == 1034 && offsetof(TUserRecord, Quota) == 1036 &&
              offsetof(TUserRecord, Suspended) == 1040);

// One account: the record (password in clear) and the in-memory connection mark.
class TUser {
public:
    // Every byte of the record zero except FormatVersion, which is 4.
    TUser();
    // An account holding a copy of the record.
    explicit TUser(const TUserRecord& data);

    bool CurrentlyConnected = false;
    TUserRecord Data;
};

// The users file's size is not a multiple of the record size; or the conversion of a
// first-format file failed. The application shows the message in an error box and ends with
// exit code 1 (ReportFatalUsersFileError); the library itself never ends the program.
class EUsersFileFatalError : public Exception {
public:
    using Exception::Exception;
};

class EUsersFileSizeError : public EUsersFileFatalError {
public:
    EUsersFileSizeError();
};

class EUsersConversionError : public EUsersFileFatalError {
public:
    // oldRecordsPath: where the old records are kept when they are no longer in the users
    // file; empty when the users file was left as it was.
    explicit EUsersConversionError(const std::string& oldRecordsPath);
};

// An account whose password is too long to be stored; SaveToFile writes nothing then.
class EUserPasswordTooLong : public Exception {
public:
    using Exception::Exception;
};

// The caption of the box: the application's title.
inline constexpr const char* kUsersFileErrorCaption = "Tarnwick FTP Server Controller";

// Shows the fatal error's box (caption, text) and returns the program's exit code, 1.
int ReportFatalUsersFileError(
    const EUsersFileFatalError& error,
    const std::function<void(const std::string& caption, const std::string& text)>& showErrorBox);

// The accounts, in file order. Every operation holds the list's re-entrant lock throughout.
// Names and IP homes compare byte by byte with a-z folded to upper case.
class TUserList {
public:
    TUserList() = default;
    ~TUserList() = default;
    TUserList(const TUserList&) = delete;
    TUserList& operator=(const TUserList&) = delete;

    int Count() const;
    // The account at index, still owned by the list; EListError when out of range.
    TUser* GetUser(int index) const;
    // Appends the account and takes it over. A duplicate (same user name and IP home) raises
    // "User %s:%s already exists" and leaves user with the caller.
    int Add(std::unique_ptr<TUser>&& user);
    void Clear();
    // The account with this user name and IP home, else the one with this user name and no
    // IP home, else -1.
    int Find(const std::string& userName, const std::string& ipHome) const;
    bool IsConnected(const std::string& userName, const std::string& ipHome) const;

    // Replaces the list by the file's accounts; no file gives an empty list. A size that is
    // not a multiple of the record size raises EUsersFileSizeError with the list empty; a
    // read or password decoding error raises it with the accounts before it kept.
    void LoadFromFile(const std::string& path);
    // Replaces the file, atomically, by the list's records (format 4, passwords encoded,
    // slack and reserved bytes zeroed). An account whose password does not fit raises
    // EUserPasswordTooLong before anything is written.
    void SaveToFile(const std::string& path) const;

private:
    // Makes the accounts of a load the list's.
    void TakeLoaded(std::vector<std::unique_ptr<TUser>>& loaded);

    mutable std::recursive_mutex FLock;
    std::vector<std::unique_ptr<TUser>> FUsers;
    // Counts the changes of FUsers, so that a save sees when a message handler run by the
    // password encoding changed the list under it.
    std::uint64_t FChanges = 0;
};

// Converts a users file in the first format (first byte below 3) to the current one through
// "temp.rec" in the same directory. Raises EUsersConversionError on any failure; the old
// records then stay either in the users file or in "temp.rec", never lost.
void ConvertUsersFile(const std::string& path);

} // namespace tw
