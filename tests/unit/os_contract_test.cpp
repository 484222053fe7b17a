// The OS layer's contract (tests/oslayer) over the POSIX side; the same
// cases run over the Win32 side under Wine (os_contract.exe).
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "oslayer/contract.h"
#include "os/os_posix_testing.h"
#include "support/zipbuild.h"

namespace {

void Report(const char* line) { ADD_FAILURE() << line; }

// Runs the contract in folder, as the user `as` when it is not 0; the
// folder the run came from is entered again as the superuser, since an
// ordinary user may not reach it (a checkout in a private folder).
void RunIn(const std::string& folder, uid_t as = 0) {
    char saved[4096];
    ASSERT_NE(nullptr, getcwd(saved, sizeof saved));
    ASSERT_EQ(0, chdir(folder.c_str()));
    const int32_t openBefore = OsPosixOpenFiles();
    EXPECT_EQ(0, as ? seteuid(as) : 0);
    RunOsContract(Report);
    EXPECT_EQ(0, as ? seteuid(0) : 0);
    EXPECT_EQ(openBefore, OsPosixOpenFiles());
    ASSERT_EQ(0, chdir(saved));
}

TEST(OsContractTest, PosixSideKeepsTheContract) {
    ScratchDir scratch;
    RunIn(scratch.path);
}

// The refusals of read-only files are the layer's own, not the permissions'
// that an ordinary user meets (the suite may run as the superuser).
TEST(OsContractTest, PosixSideKeepsTheContractAsAnOrdinaryUser) {
    if (geteuid() != 0) GTEST_SKIP() << "the test above runs as an ordinary user already";
    ScratchDir scratch;
    ASSERT_EQ(0, chmod(scratch.path.c_str(), 0777));
    RunIn(scratch.path, 65534);   // nobody
}

}  // namespace
