// The updater's work on downloaded data, to show where the time of an installation goes
// before the archive tool runs.
#include <benchmark/benchmark.h>
#include <sodium.h>

#include "support/ZipWriter.h"
#include "updater/ArchiveCheck.h"
#include "updater/Update.h"
#include "updater/Version.h"

namespace {

// The signature field is 86 letters plus "==", 88 base64 characters, which is the length that 64
// bytes encode to. The feed text is built once, outside the timed loop.
void DecodeFeed(benchmark::State& state) {
  const std::string feed =
      R"({"version":"1.4.2","zip":"https://downloads.example.org/stillhand/Stillhand-1.4.2.zip",)"
      R"("notes":"Faster start.","signature":")" +
      std::string(86, 'A') + R"(=="})";
  for (auto _ : state)
    benchmark::DoNotOptimize(stillhand::decodeFeed(feed));
}
BENCHMARK(DecodeFeed);

void IsNewer(benchmark::State& state) {
  for (auto _ : state) {
    benchmark::DoNotOptimize(stillhand::isNewer("1.10.3-beta", "1.10.2"));
  }
}
BENCHMARK(IsNewer);

// The signature check reads every byte once; its cost grows with the archive.
void VerifyArchive(benchmark::State& state) {
  // sodium_init returns 1 when the library is already set up, as on a repeated run of this
  // function, so only a negative value counts as failure.
  if (sodium_init() < 0) state.SkipWithError("libsodium");
  const auto size = static_cast<std::size_t>(state.range(0));
  std::string archive(size, 'x');
  stillhand::PublicKey key{};
  unsigned char secret[crypto_sign_SECRETKEYBYTES];
  crypto_sign_keypair(key.data(), secret);
  const auto* bytes = reinterpret_cast<const unsigned char*>(archive.data());
  stillhand::Signature signature{};
  // Signing happens before the loop, so only verification is timed. The signature covers the same
  // bytes and key pair that the loop checks.
  crypto_sign_detached(signature.data(), nullptr, bytes, size, secret);
  for (auto _ : state) {
    benchmark::DoNotOptimize(stillhand::signatureMatches({bytes, size}, signature, key));
  }
  // Iterations times archive size lets the report give bytes per second, comparable across the 1,
  // 16 and 256 MiB runs.
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * state.range(0));
}
BENCHMARK(VerifyArchive)
    ->Arg(1 << 20)
    ->Arg(16 << 20)
    ->Arg(256 << 20)
    ->Unit(benchmark::kMillisecond);

void ZipEntryNames(benchmark::State& state) {
  std::vector<stillhand::test::ZipEntry> entries;
  for (int i = 0; i < state.range(0); ++i) {
    entries.push_back({"Stillhand.app/icons/icon-" + std::to_string(i) + ".svg", "<svg/>"});
  }
  const std::string zip = stillhand::test::makeZip(entries);
  // A view into zip, not a copy, so zip must outlive the loop.
  const std::span<const unsigned char> bytes(reinterpret_cast<const unsigned char*>(zip.data()),
                                             zip.size());
  for (auto _ : state) {
    const auto names = stillhand::zipEntryNames(bytes);
    bool inside = true;
    // After one name fails, && skips the check for the rest, so the full cost shows only while
    // every name passes.
    for (const auto& name : *names)
      inside = inside && stillhand::entryNameStaysInside(name);
    benchmark::DoNotOptimize(inside);
  }
}
BENCHMARK(ZipEntryNames)->Arg(100)->Arg(10000);

}  // namespace

BENCHMARK_MAIN();
