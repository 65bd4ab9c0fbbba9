// The CPU record: overrides, probes, the flag setter, cache sizes, and the platform services.
#include <pthread.h>
#include <sched.h>
#include <signal.h>
#include <stdio.h>

#include <string>

#include "x86_test_support.h"
#include "simd/cpuid.h"

namespace {

// What leaf 4 subleaf 0 reports here (0 where the processor does not describe its caches there).
long long expectedL1() {
  // Read from the processor at run time, so the tests hold on machines with different caches
  // instead of relying on a fixed size.
  return static_cast<long long>(
      yew::common::cacheSizeOfSubleaf(yew::common::readCpuIds().max_leaf, 0, nullptr));
}

// The l1 default of -1 marks a child that could not be started or read. expectedL1 is a cache size
// or 0, so a failed run cannot pass as a match.
struct ChildRecord {
  unsigned flags = 0;
  long long l1 = -1;
};

// A fresh process with exactly the given YEW_* variables (the record is filled once per process).
ChildRecord runChild(const std::string &env, const std::string &args = "") {
  // The three variables are removed first, so settings inherited from the caller's shell cannot
  // leak in; those in env are then added for the child alone.
  const std::string cmd = "env -u YEW_SSE -u YEW_AVX -u YEW_FMA " + env + " " +
                          YEW_X86_CPU_RECORD_CHILD + " " + args;
  ChildRecord r;
  FILE *p = popen(cmd.c_str(), "r");
  if (!p) return r;
  // The child prints its flags in hexadecimal and then the cache size. If either is missing, l1
  // goes back to -1 even though flags may already have been stored.
  if (fscanf(p, "%x %lld", &r.flags, &r.l1) != 2) r.l1 = -1;
  pclose(p);
  return r;
}

// The expected bits are 0x1, 0x40 and 0x100 for SSE, AVX and FMA, and 0x141 is all three. An empty
// value or a 0 still switches its bit on, and variables that are absent contribute nothing.
TEST(CpuRecord, EnvironmentOverridesCountByPresenceAlone) {
  struct {
    const char *env;
    unsigned flags;
  } const cases[] = {
      {"YEW_SSE=1", 0x1},     {"YEW_AVX=", 0x40},           {"YEW_FMA=0", 0x100},
      {"YEW_AVX=yes", 0x40},  {"YEW_SSE= YEW_AVX= YEW_FMA=", 0x141},
      {"YEW_SSE=1 YEW_FMA=1", 0x101},
  };
  for (const auto &c : cases) {
    const ChildRecord r = runChild(c.env);
    EXPECT_EQ(r.flags, c.flags) << c.env;
    EXPECT_EQ(r.l1, expectedL1()) << c.env << ": cache sizes are filled with overrides too";
  }
}

TEST(CpuRecord, ProbesWithoutOverridesFindEveryLevelOfThisProcessor) {
  unsigned expected = 0;
  // Each level contributes its own bits, and their union is what a child without overrides has to
  // find by probing.
  for (const auto &l : yew_x86_test::supportedLevels()) expected |= l.flags;
  const ChildRecord r = runChild("");
  EXPECT_EQ(r.flags, expected);
  EXPECT_EQ(r.l1, expectedL1());
}

TEST(CpuRecord, SetterBeforeTheGetterKeepsTheInitialiserFromRunning) {
  // With YEW_AVX set, an initialiser run would add 0x40 and fill the caches.
  const ChildRecord r = runChild("YEW_AVX=1", "set 1");
  // Exactly 0x1 means the override's 0x40 was not merged in, and the zero size below means the
  // caches were not filled. The last check runs the same variable without the setter to show that
  // it does take effect.
  EXPECT_EQ(r.flags, 0x1u);
  EXPECT_EQ(r.l1, 0);
  EXPECT_EQ(runChild("YEW_AVX=1").flags, 0x40u) << "the same child without the setter";
}

TEST(CpuRecord, SetterReplacesOnlyTheThreeLevelBits) {
  // This has to come before the getter: the record then counts as filled, and the zero cache size
  // shows that the getter did no further work.
  ASSERT_TRUE(yew_x86_cpu_info_from_cpuid());
  yew_x86_cpu_info_t *info = yew_x86_get_cpu_info();
  EXPECT_EQ(info->l1_size, 0) << "the getter after from_cpuid must not run the initialiser";
  if (info->isa_flags != 0x1FF) GTEST_SKIP() << "this processor lacks one of the nine sets";
  // Clearing 0x141 from 0x1FF leaves 0xBE, and adding 0x40 gives 0xFE. The six other bits survive,
  // which is why the test needs a processor that starts with all nine.
  ASSERT_TRUE(yew_x86_set_isa_flags(0x40));
  EXPECT_EQ(info->isa_flags, 0xFE);
  // Bits outside the three levels are ignored, so an all-ones argument only restores 0x141 and the
  // record returns to 0x1FF.
  ASSERT_TRUE(yew_x86_set_isa_flags(0xFFFFFFFFu));
  EXPECT_EQ(info->isa_flags, 0x1FF);
  EXPECT_EQ(yew_x86_get_cpu_info(), info);
}

TEST(CpuRecord, QueryAndProbeRefuseBadArgumentsAndFillOtherRecords) {
  yew_x86_cpu_info_t rec{};
  EXPECT_FALSE(yew_x86_cpu_info_query(-1, &rec));
  EXPECT_FALSE(yew_x86_cpu_info_query(0, nullptr));
  EXPECT_FALSE(yew_x86_cpu_info_probe(-1, &rec));
  EXPECT_FALSE(yew_x86_cpu_info_probe(0, nullptr));
  // A marker no query should touch; it is checked again after the query succeeds.
  rec.l1_size = 123;
  ASSERT_TRUE(yew_x86_cpu_info_query(3, &rec));
  EXPECT_EQ(rec.cpu_index, 3);
  EXPECT_EQ(rec.l1_size, 123) << "query leaves the caches alone";
  int ecx = 0, edx = 0;
  // CPUID leaf 1 reports AVX in ECX bit 28 and SSE in EDX bit 25, so the query's flags are
  // compared with the raw registers rather than with the library's own probes.
  yew_x86_cpuid(1, 0, nullptr, nullptr, &ecx, &edx);
  EXPECT_EQ((rec.isa_flags & 0x40) != 0, (ecx & (1 << 28)) != 0);
  EXPECT_EQ((rec.isa_flags & 0x1) != 0, (edx & (1 << 25)) != 0);

  yew_x86_cpu_info_t probed{};
  probed.isa_flags = 0x80;  // probing ORs, never clears
  ASSERT_TRUE(yew_x86_cpu_info_probe(2, &probed));
  unsigned expected = 0x80;
  for (const auto &l : yew_x86_test::supportedLevels()) expected |= l.flags;
  EXPECT_EQ(static_cast<unsigned>(probed.isa_flags), expected);

  yew_x86_cpu_info_t caches{};
  // The negative marker shows that a refused index leaves the record alone; the valid call after
  // it must overwrite the marker.
  caches.l1_size = -5;
  yew_x86_cache_sizes(-1, &caches);
  EXPECT_EQ(caches.l1_size, -5);
  yew_x86_cache_sizes(0, &caches);
  EXPECT_EQ(caches.l1_size, expectedL1());
  EXPECT_EQ(caches.cpu_index, 0);
}

// Leaf 4 stores ways, partitions, line size and sets each minus one, and the size is their
// product: 8 x 1 x 64 x 64 = 32768. The low five bits of EAX are the cache type, 0 meaning no
// cache, and EDX bit 1 is the inclusive flag. The last row gives 16 x 64 x 2^21 = 2^31.
TEST(CpuRecord, CacheSizeFromLeafFourRegisters) {
  struct {
    const char *what;
    unsigned eax, ebx, ecx, edx;
    int64_t size;
    uint8_t inclusive;
  } const cases[] = {
      {"32 KiB, 8 ways, 64-byte lines, 64 sets", 0x121, (7u << 22) | 63, 63, 0, 32768, 0},
      {"1 MiB, 16 ways, 2 partitions, 1024 sets, inclusive", 0x143, (15u << 22) | (1u << 12) | 63,
       511, 0x2, 1048576, 1},
      {"type 0 answers 0 and not inclusive", 0x60, (15u << 22) | 63, 511, 0x2, 0, 0},
      // 2 GiB: the product no longer fits 32 signed bits, so it is formed in 64.
      {"2 GiB", 0x163, (15u << 22) | 63, (1u << 21) - 1, 0x0, int64_t{1} << 31, 0},
  };
  for (const auto &c : cases) {
    const int a = static_cast<int>(c.eax), b = static_cast<int>(c.ebx);
    const int cc = static_cast<int>(c.ecx), d = static_cast<int>(c.edx);
    // Neither -1 nor 9 is an expected answer, so an output that is never written fails.
    int64_t size = -1;
    uint8_t inclusive = 9;
    yew_x86_cache_size_from_regs(&a, &b, &cc, &d, &size, &inclusive);
    EXPECT_EQ(size, c.size) << c.what;
    EXPECT_EQ(inclusive, c.inclusive) << c.what;
    yew_x86_cache_size_from_regs(&a, &b, &cc, &d, &size, nullptr);  // the flag may be omitted
    EXPECT_EQ(size, c.size) << c.what;
  }
}

// ud2 is an instruction defined to be invalid, so it raises SIGILL on every x86 processor,
// whatever its feature set.
float faultingRoutine() {
  __asm__ volatile("ud2");
  return 1.0f;
}

float plainRoutine() { return 2.0f; }

// Must stay 0: the probe has to catch the fault with its own handler. Were this one to run and
// return, execution would resume at the same ud2 and fault again.
int g_own_handler_calls = 0;
void ownHandler(int) { ++g_own_handler_calls; }

TEST(CpuRecord, FaultingProbeCountsAsUnsupportedAndRestoresTheHandler) {
  struct sigaction mine {}, seen {};
  mine.sa_handler = ownHandler;
  sigemptyset(&mine.sa_mask);
  ASSERT_EQ(sigaction(SIGILL, &mine, nullptr), 0);

  EXPECT_EQ(yew_x86_try_instruction(faultingRoutine), -1);
  // A signal is normally blocked while its handler runs. If the probe left the handler without
  // unblocking SIGILL, this second fault would end the process.
  EXPECT_EQ(yew_x86_try_instruction(faultingRoutine), -1) << "a second fault is caught too";
  EXPECT_EQ(yew_x86_try_instruction(plainRoutine), 0);
  ASSERT_EQ(sigaction(SIGILL, nullptr, &seen), 0);
  EXPECT_EQ(seen.sa_handler, &ownHandler);
  EXPECT_EQ(g_own_handler_calls, 0);

  EXPECT_EQ(yew_x86_probe_sse(), 15.0f);
  // The probe is called directly only after a guarded try returned 0, because an unsupported
  // instruction outside the guard would reach ownHandler.
  if (yew_x86_try_instruction(yew_x86_probe_avx) == 0) {
    EXPECT_EQ(yew_x86_probe_avx(), 18.0f);
  }
  if (yew_x86_try_instruction(yew_x86_probe_fma) == 0) {
    EXPECT_EQ(yew_x86_probe_fma(), 23.0f);
  }
}

// The highest level present wins, and the FMA bit alone is enough to select it. FMA also requires
// AVX2 from the processor, so without AVX2 the same flags are expected to give the AVX level.
TEST(CpuRecord, DispatchGateFollowsTheFlags) {
  struct {
    unsigned flags;
    yew_x86::Level level;
  } const cases[] = {
      {0x141, yew_x86::cpuHasAvx2() ? yew_x86::Level::kFma : yew_x86::Level::kAvx},
      {0x100, yew_x86::cpuHasAvx2() ? yew_x86::Level::kFma : yew_x86::Level::kAvx},
      {0x41, yew_x86::Level::kAvx},
      {0x1, yew_x86::Level::kSse},
      {0x0, yew_x86::Level::kNone},
  };
  for (const auto &c : cases) {
    yew_x86_set_isa_flags(c.flags);
    EXPECT_EQ(yew_x86::activeLevel(), c.level) << std::hex << c.flags;
  }
}

TEST(PlatformServices, AlignedBlocksAreRoundedUpToWholeCacheLines) {
  // Starts as a non-null value so that the null after a zero-byte request, which counts as
  // success, proves the pointer was written.
  void *p = reinterpret_cast<void *>(1);
  EXPECT_TRUE(uniX86Malloc(&p, 0));
  EXPECT_EQ(p, nullptr);
  // Usable size is the request rounded up to a multiple of 64, so 65 becomes 128 and 1000 becomes
  // 1024.
  struct {
    size_t asked, usable;
  } const cases[] = {{1, 64}, {63, 64}, {64, 64}, {65, 128}, {1000, 1024}};
  for (const auto &c : cases) {
    ASSERT_TRUE(uniX86Malloc(&p, c.asked)) << c.asked;
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(p) % 64, 0u);
    memset(p, 0x5a, c.usable);  // the sanitizer build reports a block smaller than this
    EXPECT_TRUE(uniX86Free(p));
  }
  // Rounding this request up to 64 would overflow size_t and wrap to a tiny size. It must fail and
  // set the pointer to null instead.
  EXPECT_FALSE(uniX86Malloc(&p, SIZE_MAX - 10));
  EXPECT_EQ(p, nullptr);
  EXPECT_TRUE(uniX86Free(nullptr));
}

TEST(PlatformServices, ClockMovesForwardAndThreadPinsToOneCore) {
  const double t0 = yew_x86_time_seconds();
  const double t1 = yew_x86_time_seconds();
  // Two reads in a row may return the same time, so equality is accepted.
  EXPECT_GE(t1, t0);
  cpu_set_t allowed;
  ASSERT_EQ(pthread_getaffinity_np(pthread_self(), sizeof(allowed), &allowed), 0);
  // A container or a restricted affinity mask may exclude core 0, and then the pin could not
  // succeed.
  if (!CPU_ISSET(0, &allowed)) GTEST_SKIP() << "core 0 is not available to this process";
  ASSERT_TRUE(yew_x86_bind_thread(32));  // 32 wraps to core 0
  cpu_set_t now;
  ASSERT_EQ(pthread_getaffinity_np(pthread_self(), sizeof(now), &now), 0);
  EXPECT_EQ(CPU_COUNT(&now), 1);
  EXPECT_TRUE(CPU_ISSET(0, &now));
}

TEST(PlatformServices, ContextsAndElementSizes) {
  yew_x86_context *ctx = nullptr;
  EXPECT_EQ(yew_x86_context_create(nullptr, 4), 7);
  ASSERT_EQ(yew_x86_context_create(&ctx, 4), 0);
  EXPECT_EQ(ctx->threads, 4);
  EXPECT_EQ(yew_x86_context_destroy(ctx), 0);
  // A thread count of 0 is raised to 1, while a null context pointer answers 7 in both create and
  // destroy.
  ASSERT_EQ(yew_x86_context_create(&ctx, 0), 0);
  EXPECT_EQ(ctx->threads, 1);
  EXPECT_EQ(yew_x86_context_destroy(ctx), 0);
  EXPECT_EQ(yew_x86_context_destroy(nullptr), 7);
  int32_t *sim = nullptr;
  EXPECT_EQ(yew_x86_sim_context_create(nullptr, 1), 7);
  ASSERT_EQ(yew_x86_sim_context_create(&sim, 1), 0);
  int32_t copy = 0;
  EXPECT_EQ(yew_x86_context_copy_int(sim, &copy), 0);
  EXPECT_EQ(copy, 1);
  EXPECT_EQ(yew_x86_context_copy_int(nullptr, &copy), 7);
  EXPECT_EQ(yew_x86_sim_context_destroy(sim), 0);
  EXPECT_EQ(yew_x86_sim_context_destroy(nullptr), 7);

  // Codes without a type, here 2, 41, 200 and -1, answer size 0 rather than an error status, so a
  // caller has to test for 0.
  struct {
    int code, size;
  } const sizes[] = {{0, 1},   {1, 1},   {11, 1},  {51, 1},  {21, 2},   {61, 2},  {91, 2},
                     {31, 4},  {71, 4},  {101, 4}, {121, 4}, {4, 8},    {8, 8},   {111, 8},
                     {141, 8}, {151, 16}, {2, 0},  {41, 0},  {200, 0},  {-1, 0}};
  for (const auto &s : sizes) EXPECT_EQ(yew_x86_datatype_size(s.code), s.size) << s.code;
}

}  // namespace
