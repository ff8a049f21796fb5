// Runs the start-up steps of the accounts on the users file named on the command line:
// ConvertUsersFile, then LoadFromFile. A fatal users-file error shows its box on standard
// error (caption, a line, the text) and ends with the code ReportFatalUsersFileError gives;
// any other load error is reported like the controller's start-up does and the run goes on.
#include "users/FTPClasses.h"

#include <cstdio>

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s <users file>\n", argv[0]);
        return 2;
    }
    try {
        tw::ConvertUsersFile(argv[1]);
        tw::TUserList users;
        try {
            users.LoadFromFile(argv[1]);
        } catch (const tw::EUsersFileFatalError&) {
            throw;
        } catch (const tw::Exception& e) {
            std::fprintf(stderr, "There was an error while loading user list:\r%s\n",
                         e.Message().c_str());
        }
        std::printf("%d\n", users.Count());
    } catch (const tw::EUsersFileFatalError& e) {
        return tw::ReportFatalUsersFileError(
            e, [](const std::string& caption, const std::string& text) {
                std::fprintf(stderr, "%s\n%s\n", caption.c_str(), text.c_str());
            });
    }
    return 0;
}
