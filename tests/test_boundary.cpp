// The module's LV2 boundary, driven as a host drives it.

#include <gtest/gtest.h>

#include <linux/seccomp.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include <lv2/options/options.h>
#include <lv2/state/state.h>
#include <lv2/worker/worker.h>

#include "allocation_counter.hpp"
#include "built_module.hpp"
#include "signals.hpp"

namespace {

using test::EqInstance;

using test::bit_identical;

// An LV2 host lists plugins by asking for index 0, 1, 2 and so on until it gets null, so index 1
// must already end the list. The largest 32-bit index is tried as well, where a narrowed or signed
// comparison would go wrong.
TEST(Descriptor, IndexZeroIsThePluginAndNothingElseIsThere) {
    const LV2_Descriptor* d = test::built_module().descriptor(0);
    ASSERT_NE(d, nullptr);
    EXPECT_STREQ(d->URI, eq::PLUGIN_URI);
    // PLUGIN_URI comes from the project's own header, so the check above would follow an edit
    // there. This literal fails if the path changes, which matters because hosts find a plugin
    // again by its URI.
    EXPECT_NE(std::string(d->URI).find("/lv2/trevik_3_band_eq"), std::string::npos);
    for (std::uint32_t index : {1u, 2u, 1000u, std::numeric_limits<std::uint32_t>::max()})
        EXPECT_EQ(test::built_module().descriptor(index), nullptr) << index;
}

// LV2 lets activate, deactivate and extension_data be null, but tests below call all three without
// checking, so they count on this.
TEST(Descriptor, AllEightEntriesAreSet) {
    const LV2_Descriptor* d = test::built_module().descriptor();
    EXPECT_NE(d->URI, nullptr);
    EXPECT_NE(d->instantiate, nullptr);
    EXPECT_NE(d->connect_port, nullptr);
    EXPECT_NE(d->activate, nullptr);
    EXPECT_NE(d->run, nullptr);
    EXPECT_NE(d->deactivate, nullptr);
    EXPECT_NE(d->cleanup, nullptr);
    EXPECT_NE(d->extension_data, nullptr);
}

TEST(Descriptor, OffersNoExtensionInterface) {
    const LV2_Descriptor* d = test::built_module().descriptor();
    // Null is LV2's answer for an extension a plugin does not support. The list mixes interfaces
    // that hosts do ask for with names that match none.
    for (const char* uri : {LV2_STATE__interface, LV2_WORKER__interface, LV2_OPTIONS__interface,
                            "http://lv2plug.in/ns/ext/anything#else", ""})
        EXPECT_EQ(d->extension_data(uri), nullptr) << uri;
}

TEST(Instance, UnknownPortIndicesAreIgnored) {
    const auto in = test::noise_and_tone(1024);
    EqInstance reference(test::built_module());
    reference.set(6, -9, 3);
    const auto expected = reference.process(in);

    EqInstance eq(test::built_module());
    eq.set(6, -9, 3);
    std::vector<float> stray(1024, 0.5f);
    // Ports run from 0 to 4, so 5 is the first index past the end. The larger ones would show a
    // store made beyond the ports.
    for (std::uint32_t port : {5u, 6u, 64u, std::numeric_limits<std::uint32_t>::max()})
        eq.descriptor()->connect_port(eq.handle(), port, stray.data());
    EXPECT_TRUE(bit_identical(eq.process(in), expected));
    EXPECT_TRUE(bit_identical(stray, std::vector<float>(1024, 0.5f)));
}

// The descriptor is called directly here, so that the order of connections is exactly the one
// written. Neither instance sets gains, so both run at the same ones.
TEST(Instance, ReconnectingAPortKeepsTheLatestBuffer) {
    const auto in = test::noise_and_tone(256);
    EqInstance eq(test::built_module());
    std::vector<float> first(256, 0.5f), second(256, 0.5f), unused_in(256, 0.25f);
    const LV2_Descriptor* d = eq.descriptor();
    d->connect_port(eq.handle(), eq::PORT_IN, unused_in.data());
    // connect_port takes a plain void pointer, hence the cast. The samples must stay as they are,
    // since the reference instance processes them afterwards.
    d->connect_port(eq.handle(), eq::PORT_IN, const_cast<float*>(in.data()));
    d->connect_port(eq.handle(), eq::PORT_OUT, first.data());
    d->connect_port(eq.handle(), eq::PORT_OUT, second.data());
    d->run(eq.handle(), 256);

    EqInstance reference(test::built_module());
    EXPECT_TRUE(bit_identical(second, reference.process(in)));
    // The replaced buffer must keep its fill value: output goes to the latest connection only, not
    // to both.
    EXPECT_TRUE(bit_identical(first, std::vector<float>(256, 0.5f)));
}

TEST(Instance, EmptyBlockWritesNothing) {
    EqInstance eq(test::built_module());
    const std::vector<float> in(16, 0.5f);
    // The fill is a value that neither silence nor a copy of the input would produce, so a stray
    // write shows.
    std::vector<float> out(16, -2.0f);
    eq.run(in.data(), out.data(), 0);
    EXPECT_TRUE(bit_identical(out, std::vector<float>(16, -2.0f)));
}

// A host may connect the output to the input's buffer: the same output, at
// block sizes that take each of the signal path's ways through a block.
TEST(Instance, InPlaceGivesTheOutputOfSeparateBuffers) {
    const auto in = test::noise_and_tone(4096);
    for (const std::uint32_t block : {1u, 13u, 14u, 15u, 64u, 4096u}) {
        EqInstance separate(test::built_module());
        separate.set(6, -9, 3);
        const auto expected = separate.process(in, block);

        EqInstance eq(test::built_module());
        eq.set(6, -9, 3);
        std::vector<float> buffer = in;
        for (std::size_t at = 0; at < buffer.size(); at += block) {
            // The last block may be short: blocks of 13 cover 4095 samples in 315 turns and leave
            // 1, and blocks of 14 leave 8.
            const auto n = static_cast<std::uint32_t>(std::min<std::size_t>(block, buffer.size() - at));
            eq.run(buffer.data() + at, buffer.data() + at, n);
        }
        EXPECT_TRUE(bit_identical(buffer, expected)) << "block " << block;
    }
}

// One zero-filled block at instantiate, aligned as its vectors need,
// released at cleanup; nothing on the audio-thread calls or in activate and
// deactivate.
TEST(Instance, AllocatesOnlyInInstantiate) {
#ifdef EQ_SANITIZED
    GTEST_SKIP() << "the sanitizers' allocator stands in for the counting one";
#else
    const LV2_Descriptor* d = test::built_module().descriptor();
    const LV2_Feature* const features[] = {nullptr};
    LV2_Handle h = nullptr;
    // Counters not named in the expected value keep their defaults, so the comparison also fails
    // on an extra allocation of another kind or on a free.
    EXPECT_EQ(test::count_allocations([&] { h = d->instantiate(d, 48000.0, "/nonexistent/", features); }),
              (test::AllocationCount{.callocs = 1}));
    ASSERT_NE(h, nullptr);
    // calloc promises only the alignment of max_align_t, so a class that asks for more would not
    // get it from calloc alone.
    EXPECT_EQ(reinterpret_cast<std::uintptr_t>(h) % alignof(eq::ThreeBandEq), 0u);

    // The ports hold pointers to these values and to the buffer, so both must outlive the runs.
    // They are made outside the counted calls to keep their own allocation out of the counts.
    float controls[3] = {6, -9, 3};
    std::vector<float> buffer = test::noise_and_tone(512);
    const test::AllocationCount none{};
    EXPECT_EQ(test::count_allocations([&] {
                  for (std::uint32_t p = 0; p < 3; ++p) d->connect_port(h, p, &controls[p]);
                  d->connect_port(h, eq::PORT_IN, buffer.data());
                  d->connect_port(h, eq::PORT_OUT, buffer.data());
              }),
              none);
    EXPECT_EQ(test::count_allocations([&] { d->activate(h); }), none);
    EXPECT_EQ(test::count_allocations([&] {
                  d->run(h, 512);
                  d->run(h, 0);
              }),
              none);
    EXPECT_EQ(test::count_allocations([&] { d->deactivate(h); }), none);
    EXPECT_EQ(test::count_allocations([&] { d->cleanup(h); }), (test::AllocationCount{.frees = 1}));
#endif
}

// The real-time calls make no system call: a child process locked into
// strict seccomp, where anything but read, write and exit kills it, runs them.
// Where the machine cannot lock a process in (qemu-user refuses
// PR_SET_SECCOMP, as it makes system calls of its own), the child reports
// prctl's error and the test skips.
TEST(Instance, RealTimeCallsMakeNoSystemCall) {
#ifdef __SANITIZE_THREAD__
    GTEST_SKIP() << "ThreadSanitizer's runtime makes system calls of its own in a forked child";
#endif
    // Everything that allocates is done before the fork, since an allocation in the locked child
    // could need a system call and kill it. The child then works on its own copy of the instance
    // and buffer.
    EqInstance eq(test::built_module());
    eq.set(6, -9, 3);
    std::vector<float> buffer = test::noise_and_tone(4096);
    const LV2_Descriptor* d = eq.descriptor();
    int prctl_error[2];
    ASSERT_EQ(pipe(prctl_error), 0);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        if (prctl(PR_SET_SECCOMP, SECCOMP_MODE_STRICT) != 0) {
            const int error = errno;
            // The raw exit skips the destructors and exit handlers inherited from the test
            // program. Status 2 means the error could not be sent.
            syscall(SYS_exit, write(prctl_error[1], &error, sizeof error) == sizeof error ? 0 : 2);
        }
        d->connect_port(eq.handle(), eq::PORT_IN, buffer.data());
        d->connect_port(eq.handle(), eq::PORT_OUT, buffer.data());
        d->run(eq.handle(), 4096);
        d->run(eq.handle(), 0);
        d->deactivate(eq.handle());
        d->activate(eq.handle());
        d->run(eq.handle(), 4096);
        syscall(SYS_exit, 0);  // exit, not exit_group: the one way out strict mode allows
    }
    // The parent must drop its own write end before reading. Otherwise a child that sends nothing
    // would never give end of file, and the read would block forever.
    close(prctl_error[1]);
    int error = 0;
    // A child that was locked in writes nothing, so the read returns 0 bytes and the flag stays
    // false.
    const bool prctl_failed = read(prctl_error[0], &error, sizeof error) == sizeof error;
    close(prctl_error[0]);
    int status = 0;
    // The child is reaped before the skip below, which returns from the test.
    ASSERT_EQ(waitpid(child, &status, 0), child);
    if (prctl_failed)
        GTEST_SKIP() << "prctl(PR_SET_SECCOMP, SECCOMP_MODE_STRICT) failed with " << strerrorname_np(error)
                     << ": this machine cannot lock a process into strict seccomp (as under qemu-user)";
    // Strict mode kills with SIGKILL, so signal 9 points to a forbidden system call, while a crash
    // shows another signal.
    if (WIFSIGNALED(status)) ADD_FAILURE() << "killed by signal " << WTERMSIG(status);
    else EXPECT_EQ(WEXITSTATUS(status), 0);
}

TEST(Instance, ReactivationGivesAFreshInstancesOutput) {
    const auto first = test::noise_and_tone(3000, 7);
    const auto second = test::noise_and_tone(3000, 11);
    EqInstance used(test::built_module());
    // Extreme gains and a different signal leave histories far from zero, so any that survive
    // reactivation would alter the next output.
    used.set(24, -24, 24);
    used.process(first);
    used.descriptor()->deactivate(used.handle());
    used.descriptor()->activate(used.handle());
    used.set(6, -9, 3);

    EqInstance fresh(test::built_module());
    fresh.set(6, -9, 3);
    EXPECT_TRUE(bit_identical(used.process(second), fresh.process(second)));
}

TEST(Instance, InterleavedInstancesShareNothing) {
    const auto in = test::noise_and_tone(4096);
    EqInstance solo_a(test::built_module()), solo_b(test::built_module());
    solo_a.set(6, -9, 3);
    solo_b.set(-12, 12, -3);
    const auto expected_a = solo_a.process(in);
    const auto expected_b = solo_b.process(in);

    EqInstance a(test::built_module()), b(test::built_module());
    a.set(6, -9, 3);
    b.set(-12, 12, -3);
    std::vector<float> out_a(in.size()), out_b(in.size());
    // 4096 is 32 blocks of 128, so no tail needs handling. A size that does not divide the length
    // would run past the buffers.
    for (std::size_t at = 0; at < in.size(); at += 128) {
        a.run(in.data() + at, out_a.data() + at, 128);
        b.run(in.data() + at, out_b.data() + at, 128);
    }
    EXPECT_TRUE(bit_identical(out_a, expected_a));
    EXPECT_TRUE(bit_identical(out_b, expected_b));
}

TEST(Instance, HostSampleRateChangesNothing) {
    const auto in = test::noise_and_tone(2048);
    EqInstance at_design_rate(test::built_module(), 48000.0);
    at_design_rate.set(6, -9, 3);
    const auto expected = at_design_rate.process(in);
    // Equal samples at every rate mean that the response scales with the rate: what lies at 1 kHz
    // at 48000 lies at 2 kHz at 96000.
    for (double rate : {8000.0, 22050.0, 44100.0, 96000.0, 192000.0}) {
        EqInstance eq(test::built_module(), rate);
        eq.set(6, -9, 3);
        EXPECT_TRUE(bit_identical(eq.process(in), expected)) << rate;
    }
}

}  // namespace
