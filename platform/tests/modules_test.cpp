/*
 * Checks module loading through LoadLibrary and GetProcAddress, both for built-in modules whose
 * whole module or single exports can be hidden and for shared library files. It then checks the
 * machine root, taken from the environment, and the names built from its namespace, and pins the
 * 64-bit FNV-1a hash.
 */
#include "platform/Errors.h"
#include "platform/MachineRoot.h"
#include "platform/Modules.h"
#include "platform/tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <cstdlib>

using namespace tw;

TEST(Modules, BuiltinByNameWithHideableExports) {
    // Built-in names match regardless of case: loaded here in upper case, hidden below in lower
    // case.
    HMODULE advapi = LoadLibrary("ADVAPI32.DLL");
    ASSERT_NE(advapi, nullptr);
    EXPECT_NE(GetProcAddress(advapi, "SetNamedSecurityInfoA"), nullptr);
    EXPECT_EQ(GetProcAddress(advapi, "NoSuchFunction"), nullptr);
    EXPECT_EQ(GetLastError(), ERROR_PROC_NOT_FOUND);

    // Hiding an export affects an already loaded handle, and unhiding restores it.
    SetBuiltinExportHidden("advapi32.dll", "SetNamedSecurityInfoA", true);
    EXPECT_EQ(GetProcAddress(advapi, "SetNamedSecurityInfoA"), nullptr);
    EXPECT_EQ(GetLastError(), ERROR_PROC_NOT_FOUND);
    SetBuiltinExportHidden("advapi32.dll", "SetNamedSecurityInfoA", false);
    EXPECT_NE(GetProcAddress(advapi, "SetNamedSecurityInfoA"), nullptr);
    EXPECT_TRUE(FreeLibrary(advapi));

    // A hidden module makes LoadLibrary fail with ERROR_MOD_NOT_FOUND; it is unhidden again so the
    // hidden state does not carry into other tests.
    SetBuiltinModuleHidden("advapi32.dll", true);
    EXPECT_EQ(LoadLibrary("advapi32.dll"), nullptr);
    EXPECT_EQ(GetLastError(), ERROR_MOD_NOT_FOUND);
    SetBuiltinModuleHidden("advapi32.dll", false);
}

TEST(Modules, LibraryFiles) {
    EXPECT_EQ(LoadLibrary("/nonexistent/library.so"), nullptr);
    EXPECT_EQ(GetLastError(), ERROR_MOD_NOT_FOUND);
    HMODULE libm = LoadLibrary("libm.so.6");
    ASSERT_NE(libm, nullptr);
    EXPECT_NE(GetProcAddress(libm, "cos"), nullptr);
    EXPECT_EQ(GetProcAddress(libm, "no_such_symbol_here"), nullptr);
    EXPECT_EQ(GetLastError(), ERROR_PROC_NOT_FOUND);
    EXPECT_TRUE(FreeLibrary(libm));
    EXPECT_FALSE(FreeLibrary(nullptr));
}

TEST(MachineRoot, FromTheEnvironmentAndNamespaced) {
    tw::testing::TempRoot root;
    EXPECT_EQ(MachineRoot(), root.Path());
    EXPECT_EQ(MachineRootPath("registry"), root.Path() + "/registry");
    const std::string ns = RootNamespace();
    ASSERT_EQ(ns.size(), 19u);
    EXPECT_EQ(ns.substr(0, 3), "tw-");
    EXPECT_EQ(NamespacedName("RUDARA"), ns + "-RUDARA");
    // '/' becomes %2F and '%' becomes %25, so the leading slash is the only one left in the name.
    EXPECT_EQ(SharedObjectName("a/b%"), "/" + ns + "-a%2Fb%25");

    tw::testing::TempRoot other;
    EXPECT_NE(RootNamespace(), ns);
}

TEST(MachineRoot, DefaultsWithoutTarnwickRoot) {
    // Runs in a child so the environment changes stay out of this process.
    int status = tw::testing::RunInChild([] {
        ::unsetenv("TARNWICK_ROOT");
        ::setenv("XDG_DATA_HOME", "/x/data/", 1);
        // The trailing slash of XDG_DATA_HOME is not doubled.
        if (MachineRoot() != "/x/data/tarnwick")
            return 1;
        ::unsetenv("XDG_DATA_HOME");
        ::setenv("HOME", "/home/u", 1);
        return MachineRoot() == "/home/u/.local/share/tarnwick" ? 0 : 2;
    });
    EXPECT_EQ(status, 0);
}

TEST(Fnv1a, KnownValues) {
    EXPECT_EQ(Fnv1a64(""), 0xcbf29ce484222325ULL);
    EXPECT_EQ(Fnv1a64("a"), 0xaf63dc4c8601ec8cULL);
}
