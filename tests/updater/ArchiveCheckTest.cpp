// The checks a downloaded archive passes before the archive tool sees it.
#include <fstream>

#include <gtest/gtest.h>
#include <sodium.h>

#include "support/TempDir.h"
#include "support/ZipWriter.h"
#include "updater/ArchiveCheck.h"

namespace stillhand {
namespace {

using test::makeZip;
using test::ZipEntry;

// The span borrows the string's bytes. A temporary such as makeZip's result lives until the end of
// the full expression, which is long enough for a call but not for keeping the span.
std::span<const unsigned char> bytesOf(const std::string& s) {
  return {reinterpret_cast<const unsigned char*>(s.data()), s.size()};
}

std::string base64(const unsigned char* data, std::size_t size) {
  // The length from libsodium includes the closing zero byte: 32 bytes need 44 characters, so it
  // returns 45 and the resize below drops the last one.
  std::string out(sodium_base64_encoded_len(size, sodium_base64_VARIANT_ORIGINAL), '\0');
  sodium_bin2base64(out.data(), out.size(), data, size, sodium_base64_VARIANT_ORIGINAL);
  out.resize(out.size() - 1);
  return out;
}

TEST(ArchiveCheck, KeysAndSignaturesDecodeOnlyWhenExact) {
  ASSERT_GE(sodium_init(), 0);
  const unsigned char key[32] = {1, 2, 3};
  const unsigned char sig[64] = {4, 5, 6};
  const std::string key64 = base64(key, 32);
  const std::string sig64 = base64(sig, 64);
  ASSERT_EQ(key64.size(), 44u);

  EXPECT_TRUE(decodePublicKey(key64));
  EXPECT_EQ((*decodePublicKey(key64))[2], 3);
  EXPECT_TRUE(decodeSignature(sig64));
  struct Row {
    const char* name;
    std::string text;
  };
  // A 31-byte key also encodes to 44 characters, only with two padding signs, so the decoded
  // length has to be checked and not just the text's. The two alphabet rows likewise have 44
  // characters, so their length alone cannot reject them.
  const Row badKeys[] = {
      {"empty", ""},
      {"a signature's length", sig64},
      {"one byte short", base64(key, 31)},
      {"padding missing", key64.substr(0, 43)},
      {"trailing line feed", key64 + "\n"},
      {"leading space", " " + key64},
      {"url-safe alphabet", std::string(43, '_') + "="},
      {"not base64", std::string(43, '!') + "="},
  };
  for (const auto& row : badKeys) {
    SCOPED_TRACE(row.name);
    EXPECT_FALSE(decodePublicKey(row.text));
  }
  EXPECT_FALSE(decodeSignature(key64));
}

// Signs one archive with a fresh key pair, then changes one thing at a time: the key, a byte, the
// length and the signature.
TEST(ArchiveCheck, SignatureMatchesOnlyTheSignedBytesAndKey) {
  ASSERT_GE(sodium_init(), 0);
  PublicKey key{};
  PublicKey otherKey{};
  unsigned char secret[crypto_sign_SECRETKEYBYTES];
  unsigned char otherSecret[crypto_sign_SECRETKEYBYTES];
  crypto_sign_keypair(key.data(), secret);
  crypto_sign_keypair(otherKey.data(), otherSecret);
  const std::string archive = makeZip({{"Stillhand.app/stillhand", "new"}});
  Signature signature{};
  crypto_sign_detached(signature.data(), nullptr, bytesOf(archive).data(), archive.size(), secret);

  EXPECT_TRUE(signatureMatches(bytesOf(archive), signature, key));
  EXPECT_FALSE(signatureMatches(bytesOf(archive), signature, otherKey));
  std::string tampered = archive;
  // Flips a single bit in the middle, leaving the size as it was.
  tampered[tampered.size() / 2] ^= 1;
  EXPECT_FALSE(signatureMatches(bytesOf(tampered), signature, key));
  EXPECT_FALSE(signatureMatches(bytesOf(archive + "x"), signature, key));
  Signature broken = signature;
  broken[0] ^= 0x80;
  EXPECT_FALSE(signatureMatches(bytesOf(archive), broken, key));

  // An empty message has a valid signature too, so a span with a null pointer and no bytes must
  // verify and not be turned away.
  Signature empty{};
  crypto_sign_detached(empty.data(), nullptr, nullptr, 0, secret);
  EXPECT_TRUE(signatureMatches({}, empty, key));
}

TEST(ArchiveCheck, MappedFileHoldsTheBytesOrTheError) {
  test::TempDir dir;
  const auto file = dir / "a.zip";
  // The temporary stream closes at the end of the statement, so all eight bytes are in the file
  // before it is mapped.
  std::ofstream(file, std::ios::binary) << "PK\x03\x04rest";
  int error = 0;
  auto mapped = MappedFile::open(file, error);
  ASSERT_TRUE(mapped);
  EXPECT_EQ(
      std::string(reinterpret_cast<const char*>(mapped->bytes().data()), mapped->bytes().size()),
      "PK\x03\x04rest");
  EXPECT_TRUE(looksLikeZip(mapped->bytes()));

  std::ofstream(dir / "empty", std::ios::binary).flush();
  auto empty = MappedFile::open(dir / "empty", error);
  // An empty file counts as opened, with no bytes, so callers can tell it from one that failed to
  // open.
  ASSERT_TRUE(empty);
  EXPECT_TRUE(empty->bytes().empty());

  EXPECT_FALSE(MappedFile::open(dir / "missing", error));
  EXPECT_EQ(error, ENOENT);
  EXPECT_FALSE(MappedFile::open(dir.path(), error));
  // A directory is reported as an invalid argument, distinct from the missing file above.
  EXPECT_EQ(error, EINVAL);
}

TEST(ArchiveCheck, LooksLikeZipOnlyByItsFirstRecord) {
  EXPECT_TRUE(looksLikeZip(bytesOf(makeZip({{"a", "b"}}))));
  EXPECT_TRUE(looksLikeZip(bytesOf(makeZip({}))));  // an empty archive is only an end record
  EXPECT_FALSE(looksLikeZip(bytesOf("<!DOCTYPE html><html>404</html>")));
  // Two letters are fewer than the four bytes of a record signature, so the check must not read
  // past them.
  EXPECT_FALSE(looksLikeZip(bytesOf("PK")));
  EXPECT_FALSE(looksLikeZip({}));
}

TEST(ArchiveCheck, ReadsEveryNameTheArchiveToolWouldUse) {
  using Names = std::vector<std::string>;
  // The third entry carries a second name, and both must be reported, since either could be the
  // one used for the file. Three entries therefore give four names.
  const std::vector<ZipEntry> entries = {
      {"Stillhand.app/stillhand", "bin", std::nullopt, true},
      {"Stillhand.app/input-access.html", "<p>"},
      {"plain-name", "x", "unicode/../name"},
  };
  const Names expected = {"Stillhand.app/stillhand", "Stillhand.app/input-access.html",
                          "plain-name", "unicode/../name"};
  EXPECT_EQ(zipEntryNames(bytesOf(makeZip(entries))), expected);
  EXPECT_EQ(zipEntryNames(bytesOf(makeZip(entries, /*zip64End=*/true))), expected);
  // No entries is an empty list, not the nullopt that stands for an unreadable directory.
  EXPECT_EQ(zipEntryNames(bytesOf(makeZip({}))), Names{});

  // A comment may follow the end record.
  std::string commented = makeZip(entries);
  const std::string comment = "comment";
  // The end record closes with a two-byte comment length, low byte first, so the second byte from
  // the end becomes 5 for "comment"'s size only if it matches: here it is set to the actual size,
  // 7.
  commented[commented.size() - 2] = static_cast<char>(comment.size());
  EXPECT_EQ(zipEntryNames(bytesOf(commented + comment)), expected);
}

TEST(ArchiveCheck, DirectoriesThatCannotBeReadGiveNothing) {
  const std::string good = makeZip({{"Stillhand.app/stillhand", "bin"}, {"b", "c"}});
  struct Row {
    const char* name;
    std::string bytes;
  };
  std::string countTooHigh = good;
  // Without a comment the end record is the last 22 bytes. The total count sits at its offset 10,
  // hence 12 from the end, and the count for this disk at offset 8, hence 14. Both say 3 while the
  // directory holds 2.
  countTooHigh[countTooHigh.size() - 12] = 3;  // entries in total
  countTooHigh[countTooHigh.size() - 14] = 3;  // entries on this disk
  std::string offsetPastEnd = good;
  // The directory offset takes the sixth to third bytes from the end, low byte first. Setting the
  // second of them to 0x7F makes it at least 32512, far beyond this small archive.
  offsetPastEnd[offsetPastEnd.size() - 5] = 0x7F;
  std::string split = good;
  split[split.size() - 18] = 1;  // this disk's number
  std::string nameRunsOver = good;
  // Finds the first directory header, whose name length is at offset 28; 0xFF claims at least 255
  // bytes.
  const auto central = good.find("PK\x01\x02");
  nameRunsOver[central + 28] = static_cast<char>(0xFF);
  const Row rows[] = {
      {"empty", ""},
      {"html page", "<html>404</html>"},
      {"truncated end", good.substr(0, good.size() - 3)},
      {"truncated in the directory", good.substr(0, central + 10) + good.substr(good.size() - 22)},
      {"more entries than the directory holds", countTooHigh},
      {"directory past the end", offsetPastEnd},
      {"split archive", split},
      {"name longer than the directory", nameRunsOver},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(zipEntryNames(bytesOf(row.bytes)), std::nullopt);
  }
}

TEST(ArchiveCheck, EntryNamesMustStayInsideTheirFolder) {
  struct Row {
    // A std::string, because the last row holds a zero byte that a plain C string would end at;
    // its length of 7 is given explicitly for the same reason.
    std::string name;
    bool inside;
  };
  // The rule concerns whole path components: "a..b/c" and "..." pass, while "a/.." fails although
  // it would only lead back to the folder itself.
  const Row rows[] = {
      {"Stillhand.app/stillhand", true},
      {"Stillhand.app/", true},
      {"a/./b", true},
      {"...", true},
      {"a..b/c", true},
      {".hidden", true},
      {"../escaped", false},
      {"..", false},
      {"a/../../b", false},
      {"a/..", false},
      {"/tmp/absolute", false},
      {"a\\..\\b", false},  // unzip turns backslashes of some hosts into slashes
      {"", false},
      {std::string("a\0/../b", 7), false},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(entryNameStaysInside(row.name), row.inside);
  }
}

}  // namespace
}  // namespace stillhand
