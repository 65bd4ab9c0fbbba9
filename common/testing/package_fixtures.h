// Test helpers: package fixtures made with the real tools (GNU tar, Python's zipfile) in a
// temporary folder, and hand-made ZIP archives for headers the tools never write.
#ifndef PELORA_CORE_TESTS_PACKAGE_FIXTURES_H
#define PELORA_CORE_TESTS_PACKAGE_FIXTURES_H

#include <gtest/gtest.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace pelora::testing {

inline std::string slurp(const std::string &path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// Standard output of a shell command; an empty text when it failed.
inline std::string shell_output(const std::string &cmd) {
  std::string out;
  FILE *p = popen(cmd.c_str(), "r");
  if (!p) return out;
  char chunk[4096];
  size_t n;
  while ((n = fread(chunk, 1, sizeof chunk, p)) > 0) out.append(chunk, n);
  if (pclose(p) != 0) out.clear();
  return out;
}

inline std::string shell_quote(const std::string &s) {
  std::string q = "'";
  for (char c : s) q += (c == '\'') ? std::string("'\\''") : std::string(1, c);
  return q + "'";
}

// The first field that sha256sum prints for a file.
inline std::string sha256sum_of(const std::string &path) {
  std::string out = shell_output("sha256sum " + shell_quote(path));
  return out.substr(0, out.find(' '));
}

class TempDir {
 public:
  TempDir() {
    char tmpl[] = "/tmp/pelora_pkg_XXXXXX";
    if (mkdtemp(tmpl)) path_ = tmpl;
  }
  ~TempDir() {
    if (!path_.empty()) (void)!system(("rm -rf " + shell_quote(path_)).c_str());
  }
  TempDir(const TempDir &) = delete;
  TempDir &operator=(const TempDir &) = delete;

  const std::string &path() const { return path_; }
  std::string at(const std::string &rel) const { return path_ + "/" + rel; }

  // Writes a file below the folder, making the folders on its way.
  std::string write(const std::string &rel, const std::string &bytes) const {
    std::string full = at(rel);
    (void)!system(("mkdir -p " + shell_quote(full.substr(0, full.rfind('/')))).c_str());
    std::ofstream(full, std::ios::binary) << bytes;
    return full;
  }
  // Runs a shell command inside the folder; true when it succeeded.
  bool run(const std::string &cmd) const {
    return system(("cd " + shell_quote(path_) + " && " + cmd + " >/dev/null 2>&1").c_str()) == 0;
  }
  // GNU tar over the given members of folder `src` (below this folder) into `archive`.
  std::string tar(const std::string &archive, const std::string &src, const std::string &members,
                  const std::string &format = "posix") const {
    EXPECT_TRUE(run("tar --format=" + format + " -C " + shell_quote(src) + " -cf " + shell_quote(archive) +
                    " " + members))
        << "tar failed for " << archive;
    return slurp(at(archive));
  }
  // Python's zipfile: members of folder `src`, stored or deflated.
  std::string zip(const std::string &archive, const std::string &src,
                  const std::vector<std::string> &members, bool deflate) const {
    std::string py = "import sys, zipfile\n"
                     "z = zipfile.ZipFile(sys.argv[1], 'w', zipfile.ZIP_DEFLATED if sys.argv[2] == "
                     "'1' else zipfile.ZIP_STORED)\n"
                     "for m in sys.argv[4:]:\n"
                     "    z.write(sys.argv[3] + '/' + m, m)\n"
                     "z.close()\n";
    write("make_zip.py", py);
    std::string cmd = "/usr/bin/python3 make_zip.py " + shell_quote(archive) + " " +
                      (deflate ? "1" : "0") + " " + shell_quote(src);
    for (const auto &m : members) cmd += " " + shell_quote(m);
    EXPECT_TRUE(run(cmd)) << "zipfile failed for " << archive;
    return slurp(at(archive));
  }

 private:
  std::string path_;
};

// A tar header of our own, for sizes and lengths that tar never writes: a name, the size field's
// text as given (octal digits), the "ustar" magic.
inline std::string tar_header(const std::string &name, const std::string &size_field) {
  std::string h(512, '\0');
  memcpy(&h[0], name.data(), name.size());
  memcpy(&h[124], size_field.data(), size_field.size());
  memcpy(&h[257], "ustar", 5);
  return h;
}

// One entry of a hand-made ZIP archive. The declared sizes may lie, to make hostile archives.
struct ZipEntry {
  std::string name;
  std::string data;
  bool deflate = false;
  long long declared_size = -1;  // uncompressed size written to the headers; -1: the real one
  bool zip64 = false;            // sizes in a ZIP64 extra field
};

inline void put16(std::string &s, unsigned v) {
  s += static_cast<char>(v & 0xff);
  s += static_cast<char>((v >> 8) & 0xff);
}
inline void put32(std::string &s, unsigned long v) {
  put16(s, v & 0xffff);
  put16(s, (v >> 16) & 0xffff);
}
inline void put64(std::string &s, unsigned long long v) {
  put32(s, v & 0xffffffffu);
  put32(s, (v >> 32) & 0xffffffffu);
}

inline std::string raw_deflate(const std::string &data) {
  z_stream z{};
  deflateInit2(&z, 9, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY);
  std::string out(deflateBound(&z, data.size()), '\0');
  z.next_in = reinterpret_cast<Bytef *>(const_cast<char *>(data.data()));
  z.avail_in = static_cast<uInt>(data.size());
  z.next_out = reinterpret_cast<Bytef *>(&out[0]);
  z.avail_out = static_cast<uInt>(out.size());
  deflate(&z, Z_FINISH);
  out.resize(z.total_out);
  deflateEnd(&z);
  return out;
}

inline std::string make_zip(const std::vector<ZipEntry> &entries) {
  std::string out, central;
  for (const auto &e : entries) {
    const std::string body = e.deflate ? raw_deflate(e.data) : e.data;
    const unsigned long crc =
        crc32(0, reinterpret_cast<const Bytef *>(e.data.data()), static_cast<uInt>(e.data.size()));
    const unsigned long long usize =
        e.declared_size >= 0 ? static_cast<unsigned long long>(e.declared_size) : e.data.size();
    const unsigned long long csize = body.size();
    std::string extra;
    if (e.zip64) {
      put16(extra, 0x0001);
      put16(extra, 16);
      put64(extra, usize);
      put64(extra, csize);
    }
    const unsigned long offset = out.size();
    auto header_tail = [&](std::string &h) {
      put16(h, e.zip64 ? 45 : 20);  // version needed
      put16(h, 0);                  // flags
      put16(h, e.deflate ? 8 : 0);
      put16(h, 0);  // time
      put16(h, 0x21);  // date
      put32(h, crc);
      put32(h, e.zip64 ? 0xffffffffu : static_cast<unsigned long>(csize));
      put32(h, e.zip64 ? 0xffffffffu : static_cast<unsigned long>(usize));
      put16(h, static_cast<unsigned>(e.name.size()));
      put16(h, static_cast<unsigned>(extra.size()));
    };
    std::string local = "PK\x03\x04";
    header_tail(local);
    out += local + e.name + extra + body;
    std::string cd = "PK\x01\x02";
    put16(cd, e.zip64 ? 45 : 20);  // version made by
    header_tail(cd);
    put16(cd, 0);  // comment length
    put16(cd, 0);  // disk
    put16(cd, 0);  // internal attributes
    put32(cd, 0);  // external attributes
    put32(cd, offset);
    central += cd + e.name + extra;
  }
  const unsigned long cd_offset = out.size();
  out += central;
  std::string end = "PK\x05\x06";
  put16(end, 0);
  put16(end, 0);
  put16(end, static_cast<unsigned>(entries.size()));
  put16(end, static_cast<unsigned>(entries.size()));
  put32(end, static_cast<unsigned long>(central.size()));
  put32(end, cd_offset);
  put16(end, 0);
  return out + end;
}

}  // namespace pelora::testing

#endif
