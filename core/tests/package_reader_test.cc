#include <gtest/gtest.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <string>
#include <vector>

#include "package.h"
#include "testing/package_fixtures.h"
#include "testing/log_capture.h"

namespace {

using pelora::core::package_kind;
using pelora::core::package_read_file;
using pelora::core::package_set_entry_limit;
using pelora::testing::LogCapture;
using pelora::testing::make_zip;
using pelora::testing::tar_header;
using pelora::testing::TempDir;
using pelora::testing::ZipEntry;
namespace core = pelora::core;

struct Result {
  int rc;
  size_t size;
  std::string bytes;  // what came back in a new buffer
};

// Reads with the reader allocating the buffer.
Result read_new(const std::string &pkg, const char *name, bool folder = false) {
  void *buf = nullptr;
  size_t size = 0;
  Result r{package_read_file(pkg.data(), pkg.size(), folder, name, &buf, &size), size, {}};
  if (buf) {
    r.bytes.assign(static_cast<char *>(buf), size);
    free(buf);
  }
  return r;
}

// Bytes that deflate well but not trivially.
std::string pattern(size_t n) {
  std::string s(n, '\0');
  for (size_t i = 0; i < n; ++i) s[i] = static_cast<char>("pelora"[i % 6] + (i / 97) % 3);
  return s;
}

const std::string kName99(99, 'n');
const std::string kName100(100, 'm');

class Packages : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(dir_.path().empty());
    dir_.write("src/meta.json", kMeta);
    dir_.write("src/dir/a.txt", "alpha");
    dir_.write("src/empty.txt", "");
    dir_.write("src/big.bin", pattern(5000));
    dir_.write("src/" + kName99, "ninety-nine");
    dir_.write("src/" + kName100, "one hundred");
  }
  std::string tar(const std::string &format = "posix") {
    return dir_.tar("pkg-" + format + ".tar", "src", "meta.json dir/a.txt empty.txt big.bin",
                    format);
  }
  std::string zip(bool deflate) {
    return dir_.zip(deflate ? "deflated.zip" : "stored.zip", dir_.at("src"),
                    {"meta.json", "dir/a.txt", "empty.txt", "big.bin"}, deflate);
  }
  const std::string kMeta = R"({"version": {"major": 1, "minor": 2, "patch": 3}})";
  TempDir dir_;
};

TEST_F(Packages, KindComesFromTheBytes) {
  std::string zip_with_ustar = "PK\x03\x04" + std::string(253, '\0') + "ustar" + std::string(9, '\0');
  std::string tar_cut = tar().substr(0, 261);
  struct Case {
    const char *what;
    std::string bytes;
    core::PackageKind kind;
  } cases[] = {
      {"posix tar", tar("posix"), core::kPackageTar},
      {"gnu tar", tar("gnu"), core::kPackageTar},
      {"stored zip", zip(false), core::kPackageZip},
      {"deflated zip", zip(true), core::kPackageZip},
      {"zip magic wins over ustar", zip_with_ustar, core::kPackageZip},
      {"tar cut before its magic ends", tar_cut, core::kPackageNone},
      {"three bytes of zip magic", "PK\x03", core::kPackageNone},
      {"text", "just some text that is no archive", core::kPackageNone},
  };
  for (const auto &c : cases) {
    EXPECT_EQ(package_kind(c.bytes.data(), c.bytes.size()), c.kind) << c.what;
  }
  EXPECT_EQ(read_new("just text", "meta.json").rc, -8);
  EXPECT_EQ(read_new(tar_cut, "meta.json").rc, -8);
}

TEST_F(Packages, TarFindsEntriesByExactName) {
  for (const char *format : {"posix", "gnu", "ustar"}) {
    SCOPED_TRACE(format);
    std::string pkg = tar(format);
    Result meta = read_new(pkg, "meta.json");
    EXPECT_EQ(meta.rc, 0);
    EXPECT_EQ(meta.bytes, kMeta);
    EXPECT_EQ(read_new(pkg, "dir/a.txt").bytes, "alpha");
    EXPECT_EQ(read_new(pkg, "big.bin").bytes, pattern(5000));
    Result empty = read_new(pkg, "empty.txt");
    EXPECT_EQ(empty.rc, 0);  // unlike ZIP, an empty tar entry is there
    EXPECT_EQ(empty.size, 0u);
    for (const char *absent : {"META.JSON", "a.txt", "dir", "", "meta.jso", "meta.json2"}) {
      Result r = read_new(pkg, absent);
      EXPECT_EQ(r.rc, -7) << absent;
      EXPECT_EQ(r.size, 0u) << absent;
    }
  }
}

// Every entry is found under its whole name, however the archive stores it: in the name field
// alone, ustar prefix and name, a GNU long-name record or a PAX "path" record. A deep path whose
// last part is meta.json is not the package's meta.json, and two entries with the same last part
// stay apart.
TEST_F(Packages, TarFindsEntriesUnderTheirFullNames) {
  std::string deep;
  for (int i = 0; i < 14; ++i) deep += "folder" + std::to_string(10 + i) + "/";
  const std::string deep_meta = deep + "meta.json";                       // 136 characters
  const std::string left = "left/" + std::string(120, 'l') + "/a.txt";    // 131
  const std::string right = "right/" + std::string(120, 'l') + "/a.txt";  // 132
  const std::string wide(200, 'w');  // one part of 200: too long for ustar's name field
  dir_.write("src/" + deep_meta, "deep meta");
  dir_.write("src/" + left, "left");
  dir_.write("src/" + right, "right");
  dir_.write("src/" + wide, "wide");
  struct Format {
    const char *name;
    bool long_parts;  // stores a part longer than 100 characters
  } formats[] = {{"ustar", false}, {"gnu", true}, {"posix", true}};
  for (const Format &f : formats) {
    SCOPED_TRACE(f.name);
    std::string members = "meta.json " + kName99 + " " + kName100 + " " + deep_meta + " " + left +
                          " " + right + (f.long_parts ? " " + wide : "");
    const std::string pkg = dir_.tar(std::string("full-") + f.name + ".tar", "src", members, f.name);
    struct Case {
      std::string name;
      int rc;
      std::string bytes;
    } cases[] = {
        {"meta.json", 0, kMeta},
        {kName99, 0, "ninety-nine"},
        {kName100, 0, "one hundred"},
        {deep_meta, 0, "deep meta"},
        {left, 0, "left"},
        {right, 0, "right"},
        {"a.txt", -7, ""},
        {deep_meta.substr(deep_meta.size() - 100), -7, ""},  // the name field's part alone
        {wide, f.long_parts ? 0 : -7, f.long_parts ? "wide" : ""},
    };
    for (const Case &c : cases) {
      SCOPED_TRACE(c.name);
      Result r = read_new(pkg, c.name.c_str());
      EXPECT_EQ(r.rc, c.rc);
      EXPECT_EQ(r.bytes, c.bytes);
    }
  }
  // Without a meta.json of its own the package has none, whatever lies deeper.
  const std::string only_deep = dir_.tar("only-deep.tar", "src", deep_meta, "ustar");
  EXPECT_EQ(read_new(only_deep, "meta.json").rc, -7);
  EXPECT_EQ(read_new(only_deep, deep_meta.c_str()).bytes, "deep meta");
}

TEST_F(Packages, ZipFindsEntriesIgnoringCaseWithTheirFullPath) {
  for (bool deflate : {false, true}) {
    SCOPED_TRACE(deflate ? "deflated" : "stored");
    std::string pkg = zip(deflate);
    EXPECT_EQ(read_new(pkg, "meta.json").bytes, kMeta);
    EXPECT_EQ(read_new(pkg, "META.JSON").bytes, kMeta);
    EXPECT_EQ(read_new(pkg, "Dir/A.txt").bytes, "alpha");
    EXPECT_EQ(read_new(pkg, "big.bin").bytes, pattern(5000));
    for (const char *absent : {"empty.txt", "a.txt", "dir/", "nothing"}) {
      Result r = read_new(pkg, absent);
      EXPECT_EQ(r.rc, -7) << absent;
      EXPECT_EQ(r.size, 0u) << absent;
    }
  }
}

// The buffer protocol of every kind, on a 5-byte file "alpha".
TEST_F(Packages, BufferProtocol) {
  enum Call { kSizeQuery, kNewBuffer, kRoomy, kExact, kSmall };
  struct Case {
    const char *kind;
    Call call;
    int rc;
    const char *tail;  // the roomy buffer's bytes after the file: "x" untouched, "0" cleared
  } cases[] = {
      {"tar", kSizeQuery, -3, nullptr}, {"zip", kSizeQuery, -3, nullptr},
      {"folder", kSizeQuery, 0, nullptr}, {"tar", kNewBuffer, 0, nullptr},
      {"zip", kNewBuffer, 0, nullptr},  {"folder", kNewBuffer, 0, nullptr},
      {"tar", kRoomy, 0, "x"},           {"zip", kRoomy, 0, "0"},
      {"folder", kRoomy, 0, "0"},        {"tar", kExact, 0, nullptr},
      {"zip", kExact, 0, nullptr},       {"folder", kExact, 0, nullptr},
      {"tar", kSmall, -3, nullptr},      {"zip", kSmall, -3, nullptr},
      {"folder", kSmall, -3, nullptr},
  };
  const std::string folder = dir_.at("src");
  const std::string tar_pkg = tar(), zip_pkg = zip(true);
  for (const auto &c : cases) {
    SCOPED_TRACE(std::string(c.kind) + " call " + std::to_string(c.call));
    const bool is_folder = strcmp(c.kind, "folder") == 0;
    const std::string &pkg = is_folder ? folder : strcmp(c.kind, "tar") == 0 ? tar_pkg : zip_pkg;
    char mine[16];
    memset(mine, 'x', sizeof mine);
    void *buf = c.call == kNewBuffer ? nullptr : mine;
    size_t size = c.call == kRoomy ? sizeof mine : c.call == kExact ? 5 : c.call == kSmall ? 4 : 0;
    int rc = package_read_file(pkg.data(), pkg.size(), is_folder, "dir/a.txt",
                               c.call == kSizeQuery ? nullptr : &buf, &size);
    EXPECT_EQ(rc, c.rc);
    EXPECT_EQ(size, 5u);
    if (c.call == kNewBuffer) {
      ASSERT_NE(buf, nullptr);
      EXPECT_EQ(std::string(static_cast<char *>(buf), 5), "alpha");
      free(buf);
      continue;
    }
    EXPECT_EQ(buf, static_cast<void *>(mine));
    const bool copied = c.call == kRoomy || c.call == kExact;
    EXPECT_EQ(std::string(mine, 5), copied ? "alpha" : "xxxxx");
    if (c.tail) {
      const char want = c.tail[0] == 'x' ? 'x' : '\0';
      EXPECT_EQ(std::string(mine + 5, sizeof mine - 5), std::string(sizeof mine - 5, want));
    }
  }
}

TEST_F(Packages, MissingArgumentsAndAbsentFiles) {
  const std::string pkg = tar();
  size_t size = 99;
  void *buf = nullptr;
  EXPECT_EQ(package_read_file(pkg.data(), pkg.size(), false, nullptr, &buf, &size), -1);
  EXPECT_EQ(package_read_file(pkg.data(), pkg.size(), false, "meta.json", &buf, nullptr), -1);
  EXPECT_EQ(buf, nullptr);

  LogCapture log;
  const std::string folder = dir_.at("src");
  EXPECT_EQ(read_new(folder, "absent.txt", true).rc, -7);
  EXPECT_TRUE(log.has(PELORA_LOG_ERR, "Not found " + folder + "/absent.txt!\n"));
  EXPECT_EQ(read_new(folder, "dir", true).rc, -7);  // a folder is no file
  EXPECT_EQ(read_new(folder, "empty.txt", true).rc, -8);
}

TEST_F(Packages, NestedNamesReachOneArchiveLevelDown) {
  dir_.tar("src/inner.tar", "src", "meta.json dir/a.txt");
  dir_.zip("src/inner.zip", dir_.at("src"), {"dir/a.txt", "big.bin"}, true);
  const std::string outer_tar = dir_.tar("outer.tar", "src", "inner.tar inner.zip meta.json");
  const std::string outer_zip = dir_.zip("outer.zip", dir_.at("src"), {"inner.tar", "inner.zip"}, false);
  const std::string folder = dir_.at("src");
  struct Case {
    const char *name;
    int rc;
    const char *bytes;
  } cases[] = {
      {"inner.tar|dir/a.txt", 0, "alpha"},
      {"inner.zip|DIR/A.TXT", 0, "alpha"},
      {"inner.zip|dir/a.txt|not read", 0, "alpha"},
      {"inner.tar|absent", -7, ""},
      {"missing.tar|dir/a.txt", -7, ""},
      {"meta.json|dir/a.txt", -8, ""},  // the outer file is no archive
  };
  for (const std::string *pkg : {&outer_tar, &outer_zip, &folder}) {
    const bool is_folder = pkg == &folder;
    for (const auto &c : cases) {
      if (pkg == &outer_zip && strncmp(c.name, "meta.json", 9) == 0) continue;  // not in it
      SCOPED_TRACE(std::string(is_folder ? "folder: " : pkg == &outer_tar ? "tar: " : "zip: ") +
                   c.name);
      LogCapture quiet;
      Result r = read_new(*pkg, c.name, is_folder);
      EXPECT_EQ(r.rc, c.rc);
      EXPECT_EQ(r.bytes, c.bytes);
    }
  }
  size_t size = 0;
  EXPECT_EQ(package_read_file(outer_tar.data(), outer_tar.size(), false, "inner.zip|big.bin",
                              nullptr, &size),
            -3);
  EXPECT_EQ(size, 5000u);
}

TEST_F(Packages, HostileTarArchivesAreRefused) {
  const std::string good = tar("gnu");
  const std::string padding(512 * 20, '\0');
  struct Case {
    const char *what;
    std::string pkg;
    const char *name;
    int rc;
  } cases[] = {
      {"cut inside the wanted entry", good.substr(0, good.find("big.bin") + 512 + 100), "big.bin",
       -8},
      {"header alone, entry past the end", tar_header("a", "00000000012").substr(0, 300), "a", -8},
      {"size of 8 GiB", tar_header("a", "77777777777") + "abc" + padding, "a", -8},
      {"size of 2 GiB", tar_header("a", "20000000000") + padding, "a", -8},
      {"huge entry before the wanted one", tar_header("x", "77777777777") + padding + good,
       "meta.json", -7},
      {"blanks in the size field", tar_header("a", " 0000000003") + "abc" + padding, "a", 0},
      // The last entry with nothing after it: its bytes end exactly where the package does.
      {"entry ends exactly at the end", tar_header("a", "00000000003") + "abc", "a", 0},
      {"entry one byte past the end", tar_header("a", "00000000004") + "abc", "a", -8},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.what);
    LogCapture log;
    Result r = read_new(c.pkg, c.name);
    EXPECT_EQ(r.rc, c.rc);
    if (c.rc == 0) {
      EXPECT_EQ(r.bytes, "abc");
    }
    if (c.rc == -8) {
      EXPECT_EQ(r.size, 0u);
      EXPECT_TRUE(log.has(PELORA_LOG_ERR,
                          std::string("Entry ") + c.name + " runs past the end of the package!\n"));
    }
  }
}

// A header of the given type whose bytes are data (padded to whole blocks).
std::string tar_record(const std::string &name, char type, const std::string &data) {
  char size[12];
  snprintf(size, sizeof size, "%011llo", static_cast<unsigned long long>(data.size()));
  std::string h = tar_header(name, size);
  h[156] = type;
  return h + data + std::string((512 - data.size() % 512) % 512, '\0');
}

// Name records are read with the same care as entries; one that cannot be read refuses the
// package, naming the record.
TEST_F(Packages, TarNameRecordsAreReadWithCare) {
  const std::string entry = tar_record("short", '0', "abc");
  const std::string padding(1024, '\0');
  struct Case {
    const char *what;
    std::string pkg;
    const char *name;
    int rc;
    const char *error;  // the ERR line of a refusal
  } cases[] = {
      {"long name", tar_record("././@LongLink", 'L', "the/long/one") + entry + padding,
       "the/long/one", 0, nullptr},
      {"long name with its NUL", tar_record("././@LongLink", 'L', std::string("x/y\0", 4)) + entry +
       padding, "x/y", 0, nullptr},
      {"long name hides the short one", tar_record("././@LongLink", 'L', "other") + entry + padding,
       "short", -7, nullptr},
      {"pax path", tar_record("PaxHeaders/short", 'x', "16 path=pax/one\n") + entry + padding,
       "pax/one", 0, nullptr},
      {"pax path wins over a long name",
       tar_record("././@LongLink", 'L', "gnu") + tar_record("h", 'x', "12 path=pax\n") + entry +
           padding,
       "pax", 0, nullptr},
      {"pax without path", tar_record("h", 'x', "11 mtime=1\n") + entry + padding, "short", 0,
       nullptr},
      {"a global header names nothing", tar_record("g", 'g', "12 path=glb\n") + entry + padding,
       "short", 0, nullptr},
      {"pax length past the record", tar_record("h", 'x', "99 path=pax\n") + entry + padding,
       "short", -8, "Refused tar entry h: malformed extended header record!\n"},
      {"pax length without digits", tar_record("h", 'x', " path=pax\n") + entry + padding,
       "short", -8, "Refused tar entry h: malformed extended header record!\n"},
      {"pax record without =", tar_record("h", 'x', "9 pathx\n") + entry + padding, "short", -8,
       "Refused tar entry h: malformed extended header record!\n"},
      {"pax record of length 0", tar_record("h", 'x', "0 \n") + entry + padding, "short", -8,
       "Refused tar entry h: malformed extended header record!\n"},
      {"long name past the end", tar_record("././@LongLink", 'L', "abc").substr(0, 513), "abc",
       -8, "Refused tar entry ././@LongLink: its name record runs past the end of the package!\n"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.what);
    LogCapture log;
    Result r = read_new(c.pkg, c.name);
    EXPECT_EQ(r.rc, c.rc);
    if (c.rc == 0) {
      EXPECT_EQ(r.bytes, "abc");
    }
    if (c.error) {
      EXPECT_TRUE(log.has(PELORA_LOG_ERR, c.error));
    }
  }
}

TEST_F(Packages, HostileZipArchivesAreRefused) {
  const std::string big = pattern(5000);
  const std::string deflated = make_zip({{"f", big, true}});
  std::string bad_crc = make_zip({{"f", "hello world", false}});
  bad_crc[30 + 1 + 3] ^= 0x55;  // a data byte after the local header and the name
  struct Case {
    const char *what;
    std::string pkg;
    int rc;
  } cases[] = {
      {"claims 100 GB", make_zip({{"f", big, true, 100000000000LL, true}}), -8},
      {"claims 4 GB", make_zip({{"f", big, true, 0xfffffff0LL}}), -8},
      {"stored, claims more than it stores", make_zip({{"f", "hello", false, 6}}), -8},
      {"deflated, claims more than it holds", make_zip({{"f", big, true, 6000}}), -25},
      {"deflated, claims less than it holds", make_zip({{"f", big, true, 4000}}), -25},
      {"checksum does not match", bad_crc, -25},
      {"central directory cut off", deflated.substr(0, deflated.size() - 30), -4},
      {"only the magic", "PK\x03\x04", -4},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.what);
    LogCapture log;
    Result r = read_new(c.pkg, "f");
    EXPECT_EQ(r.rc, c.rc);
    EXPECT_TRUE(r.bytes.empty());
    if (c.rc == -8) {
      EXPECT_TRUE(log.contains("Refused entry f: it claims "));
    } else if (c.rc == -25) {
      EXPECT_TRUE(log.has(PELORA_LOG_ERR, "Can not extract f!\n"));
    }
  }
  EXPECT_EQ(read_new(deflated, "f").bytes, big);  // the well-formed one reads

  // A caller buffer does not keep half-extracted bytes.
  std::string mine(16, 'x');
  void *buf = &mine[0];
  size_t size = mine.size();
  {
    LogCapture quiet;
    EXPECT_EQ(package_read_file(bad_crc.data(), bad_crc.size(), false, "f", &buf, &size), -25);
  }
  EXPECT_EQ(mine, std::string(16, '\0'));

  // A nested archive gets the same checks.
  TempDir d;
  d.write("src/hostile.zip", make_zip({{"f", big, true, 100000000000LL, true}}));
  const std::string outer = d.tar("outer.tar", "src", "hostile.zip");
  LogCapture quiet;
  EXPECT_EQ(read_new(outer, "hostile.zip|f").rc, -8);
}

TEST_F(Packages, ZipEntryLimitIsConfigurable) {
  const std::string pkg = zip(true);
  const uint64_t before = package_set_entry_limit(4999);
  {
    LogCapture log;
    EXPECT_EQ(read_new(pkg, "big.bin").rc, -8);
    EXPECT_TRUE(log.has(PELORA_LOG_ERR, "Refused entry big.bin: it claims 5000 bytes!\n"));
  }
  package_set_entry_limit(5000);
  EXPECT_EQ(read_new(pkg, "big.bin").bytes, pattern(5000));
  package_set_entry_limit(before);
  EXPECT_EQ(before, 0x7fffffffu);
}

TEST_F(Packages, FolderNamesNeverLeaveTheFolder) {
  dir_.write("secret.txt", "outside");
  dir_.write("src/a..b", "dots in a name");
  const std::string folder = dir_.at("src");
  struct Case {
    const char *name;
    int rc;
  } cases[] = {
      {"../secret.txt", -1}, {"dir/../../secret.txt", -1}, {"..", -1},
      {"dir/..", -1},        {"/etc/hostname", -1},        {"dir/../meta.json", -1},
      {"inner/..|x", -1},    {"a..b", 0},                  {"./dir/a.txt", 0},
      {"dir//a.txt", 0},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    LogCapture log;
    Result r = read_new(folder, c.name, true);
    EXPECT_EQ(r.rc, c.rc);
    if (c.rc == -1) {
      EXPECT_EQ(r.size, 0u);
      EXPECT_TRUE(log.contains("it leaves the model folder!"));
    }
  }
}

// Each refusal of a package or an entry as malformed (-8) says what was refused and why.
TEST_F(Packages, MalformedRefusalsSayWhy) {
  dir_.write("src/plain.txt", "no archive");
  const std::string with_plain = dir_.tar("plain.tar", "src", "plain.txt meta.json");
  const std::string folder = dir_.at("src");
  struct Case {
    const char *what;
    std::string pkg;
    bool folder;
    const char *name;
    std::string error;
  } cases[] = {
      {"no archive", "just some text", false, "meta.json",
       "Can not read meta.json: the package is neither a tar nor a ZIP archive!\n"},
      {"nested no archive", with_plain, false, "plain.txt|meta.json",
       "Can not read plain.txt|meta.json: plain.txt is neither a tar nor a ZIP archive!\n"},
      {"empty folder entry", folder, true, "empty.txt",
       "Refused entry " + folder + "/empty.txt: it is empty!\n"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.what);
    LogCapture log;
    EXPECT_EQ(read_new(c.pkg, c.name, c.folder).rc, -8);
    EXPECT_TRUE(log.has(PELORA_LOG_ERR, c.error));
  }
}

}  // namespace
