// The fixture of unit tests that run the core in a scratch folder: the
// context and the scripted user interface reset, "C:\" mapped onto
// <scratch>/C and the scratch folder current; afterwards the test hooks of the
// POSIX layer are off again, and no file may be left open nor any allocation
// live.
#ifndef SFX_TESTS_SANDBOX_H
#define SFX_TESTS_SANDBOX_H

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "base/context.h"
#include "extract/extract.h"
#include "os/os.h"
#include "os/os_posix.h"
#include "os/os_posix_testing.h"
#include "support/ui_script.h"
#include "support/zipbuild.h"

class CoreSandbox : public ::testing::Test {
protected:
    ScratchDir scratch;
    std::string savedCwd;

    void SetUp() override {
        char buf[4096];
        savedCwd = getcwd(buf, sizeof buf);
        ResetContext();
        ResetUi();
        OsPosixSetDriveRoot(scratch.path.c_str());
        mkdir((scratch / "C").c_str(), 0755);
        ASSERT_EQ(0, chdir(scratch.path.c_str()));
    }
    void TearDown() override {
        OsPosixSetPathHook(nullptr);
        OsPosixFailAt(0);
        OsPosixFailAllocAt(0);
        OsPosixSetDriveRoot(nullptr);
        if (ctx.volHandle >= 0) OsClose(ctx.volHandle);
        EXPECT_EQ(0, OsPosixOpenFiles());
        EXPECT_EQ(0, OsPosixLiveAllocations());
        ASSERT_EQ(0, chdir(savedCwd.c_str()));
    }

    // One run of ExtractAll in which the n-th call into the OS layer fails
    // (0: none); the count of calls it made. The volume is closed afterwards.
    int64_t ExtractFailingCall(int64_t n) {
        OsPosixFailAt(n);
        ExtractAll();
        int64_t calls = OsPosixCalls();
        OsPosixFailAt(0);
        if (ctx.volHandle >= 0) OsClose(ctx.volHandle);
        ctx.volHandle = -1;
        return calls;
    }
};

#endif
