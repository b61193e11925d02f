// The built executable's resource directory: types, identifiers, languages and contents.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <optional>
#include <set>

#include "deskview/platform/win32.hpp"

namespace {

using deskview::platform::UniqueLibrary;

// Language identifier 0x0409, English (United States); every lookup and every entry of the
// expected directory uses it.
constexpr WORD kEnglishUs = 1033;

// The executable under test: QUILLON_EXE, a Windows path.
UniqueLibrary open_executable() {
  // Returns an empty UniqueLibrary when QUILLON_EXE is unset; loading as a data file and image
  // resource maps the file for resource reads without running it.
  const char* path = std::getenv("QUILLON_EXE");
  if (!path) return {};
  const std::wstring wide = deskview::platform::widen(path);
  return UniqueLibrary(
      ::LoadLibraryExW(wide.c_str(), nullptr, LOAD_LIBRARY_AS_DATAFILE | LOAD_LIBRARY_AS_IMAGE_RESOURCE));
}

// Looks up a numeric id in English (US) only and returns a view into the loaded module, valid
// while the module stays loaded; a missing resource comes back as an empty view, so checks on it
// see size 0.
std::string_view resource(HMODULE module, LPCWSTR type, WORD id) {
  HRSRC found = ::FindResourceExW(module, type, MAKEINTRESOURCEW(id), kEnglishUs);
  if (!found) return {};
  HGLOBAL loaded = ::LoadResource(module, found);
  return std::string_view(static_cast<const char*>(::LockResource(loaded)), ::SizeofResource(module, found));
}

// Copies sizeof(T) bytes with memcpy, so odd offsets are fine; a read that would run past the end
// gives a zero value instead, e.g. read<WORD> at offset 5 of a 6-byte view returns 0.
template <class T>
T read(std::string_view bytes, std::size_t offset) {
  T value{};
  if (offset + sizeof(T) <= bytes.size()) std::memcpy(&value, bytes.data() + offset, sizeof(T));
  return value;
}

// Big-endian, as PNG stores its numbers: bytes 00 00 01 00 give 256. It checks no bounds, so
// callers make sure the view is long enough first.
std::uint32_t be32(std::string_view bytes, std::size_t offset) {
  std::uint32_t v = 0;
  for (int i = 0; i < 4; ++i) v = (v << 8) | static_cast<unsigned char>(bytes[offset + i]);
  return v;
}

using Directory = std::map<WORD, std::map<WORD, std::set<WORD>>>;  // type -> id -> languages

// Three nested enumerations each pass their target map through the LONG_PTR parameter; numeric
// types and names are keyed by their id, while every named one collapses into the key 0xFFFF.
Directory read_directory(HMODULE module) {
  Directory dir;
  ::EnumResourceTypesW(
      module,
      [](HMODULE m, LPWSTR type, LONG_PTR param) -> BOOL {
        auto& d = *reinterpret_cast<Directory*>(param);
        const WORD type_id = IS_INTRESOURCE(type) ? static_cast<WORD>(reinterpret_cast<ULONG_PTR>(type)) : 0xFFFF;
        ::EnumResourceNamesW(
            m, type,
            [](HMODULE m2, LPCWSTR t, LPWSTR name, LONG_PTR p) -> BOOL {
              auto& d2 = *reinterpret_cast<Directory*>(p);
              const WORD tid = IS_INTRESOURCE(t) ? static_cast<WORD>(reinterpret_cast<ULONG_PTR>(t)) : 0xFFFF;
              const WORD nid = IS_INTRESOURCE(name) ? static_cast<WORD>(reinterpret_cast<ULONG_PTR>(name)) : 0xFFFF;
              // operator[] creates the entry before its languages are listed, so a name with no
              // language still shows up, with an empty set.
              auto& langs = d2[tid][nid];
              ::EnumResourceLanguagesW(
                  m2, t, name,
                  [](HMODULE, LPCWSTR, LPCWSTR, WORD lang, LONG_PTR q) -> BOOL {
                    reinterpret_cast<std::set<WORD>*>(q)->insert(lang);
                    return TRUE;
                  },
                  reinterpret_cast<LONG_PTR>(&langs));
              return TRUE;
            },
            reinterpret_cast<LONG_PTR>(&d));
        // This holds even when the string type has no names, so the equality check below still
        // fails on it.
        if (type_id == 0xFFFF) d[0xFFFF];  // a string type: recorded so that the test sees it
        return TRUE;
      },
      reinterpret_cast<LONG_PTR>(&dir));
  return dir;
}

// Each test reopens the executable; the ASSERT in SetUp stops the test when QUILLON_EXE is unset
// or the load fails.
class Resources : public ::testing::Test {
 protected:
  void SetUp() override {
    module_ = open_executable();
    ASSERT_TRUE(module_) << "set QUILLON_EXE to the built quillon.exe (a Windows path)";
  }
  HMODULE module() const { return module_.get(); }

 private:
  UniqueLibrary module_;
};

// Comparing whole maps means any extra type, id or language also fails: six icon images with ids 1
// to 6, one icon group 32512, one version block and one manifest.
TEST_F(Resources, DirectoryHoldsExactlyTheFourTypesWithTheirIdsAllInEnglishUs) {
  const Directory expected = {
      {3 /* RT_ICON */,
       {{1, {kEnglishUs}},
        {2, {kEnglishUs}},
        {3, {kEnglishUs}},
        {4, {kEnglishUs}},
        {5, {kEnglishUs}},
        {6, {kEnglishUs}}}},
      {14 /* RT_GROUP_ICON */, {{32512, {kEnglishUs}}}},
      {16 /* RT_VERSION */, {{1, {kEnglishUs}}}},
      {24 /* RT_MANIFEST */, {{1, {kEnglishUs}}}},
  };
  EXPECT_EQ(read_directory(module()), expected);
}

TEST_F(Resources, IconGroupListsSixPngImagesInOrder) {
  const std::string_view group = resource(module(), RT_GROUP_ICON, 32512);
  // A 6-byte header (reserved, type, count) followed by six 14-byte entries: 6 + 84 = 90 bytes.
  ASSERT_EQ(group.size(), 6u + 6 * 14);
  EXPECT_EQ(read<WORD>(group, 0), 0);  // reserved
  EXPECT_EQ(read<WORD>(group, 2), 1);  // icon
  EXPECT_EQ(read<WORD>(group, 4), 6);  // count
  const int sizes[] = {16, 24, 32, 48, 64, 256};
  for (int i = 0; i < 6; ++i) {
    SCOPED_TRACE("entry " + std::to_string(i + 1));
    const std::size_t e = 6 + 14 * static_cast<std::size_t>(i);
    // The width and height bytes only reach 255, so a 256-pixel image is stored as 0.
    const int edge = sizes[i] == 256 ? 0 : sizes[i];
    EXPECT_EQ(read<BYTE>(group, e + 0), edge);
    EXPECT_EQ(read<BYTE>(group, e + 1), edge);
    EXPECT_EQ(read<BYTE>(group, e + 2), 0);   // colour count
    EXPECT_EQ(read<WORD>(group, e + 4), 1);   // planes
    EXPECT_EQ(read<WORD>(group, e + 6), 32);  // bit count
    // Offset 12 of an entry holds the RT_ICON id of its image, and offset 8 holds that image's
    // byte size.
    const auto id = read<WORD>(group, e + 12);
    EXPECT_EQ(id, i + 1);

    const std::string_view image = resource(module(), RT_ICON, id);
    EXPECT_EQ(read<DWORD>(group, e + 8), image.size()) << "byte size of the image";
    // 33 bytes are the 8-byte PNG signature plus the IHDR chunk: 4 for its length, 4 for its type,
    // 13 of data and 4 of CRC.
    ASSERT_GE(image.size(), 33u);
    EXPECT_EQ(image.substr(0, 8), std::string_view("\x89PNG\r\n\x1a\n", 8));
    EXPECT_EQ(image.substr(12, 4), "IHDR");
    // IHDR data starts at offset 16 with width, then height at 20, bit depth at 24 and colour type
    // at 25.
    EXPECT_EQ(be32(image, 16), static_cast<std::uint32_t>(sizes[i]));
    EXPECT_EQ(be32(image, 20), static_cast<std::uint32_t>(sizes[i]));
    EXPECT_EQ(static_cast<int>(image[24]), 8) << "bits per channel";
    EXPECT_EQ(static_cast<int>(image[25]), 6) << "colour type RGBA";
  }
}

// Each run of spaces, CR, LF or tabs becomes one space and leading whitespace is dropped:
// "\r\n<a>\n  <b/>" becomes "<a> <b/>". A trailing run leaves one space.
std::string collapse_spaces(std::string_view text) {
  std::string out;
  for (char c : text) {
    const bool space = c == ' ' || c == '\n' || c == '\r' || c == '\t';
    if (space) {
      if (!out.empty() && out.back() != ' ') out.push_back(' ');
    } else {
      out.push_back(c);
    }
  }
  return out;
}

// The search resumes one past each match, so overlapping matches count: "aa" occurs twice in
// "aaa".
std::size_t count(const std::string& text, std::string_view what) {
  std::size_t n = 0;
  for (auto at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

TEST_F(Resources, ManifestHoldsOnlyTheCommonControlsDependency) {
  // Collapsing the whitespace lets the single-spaced strings below match however the manifest is
  // laid out.
  const std::string m = collapse_spaces(resource(module(), MAKEINTRESOURCEW(24), 1));
  ASSERT_FALSE(m.empty());
  EXPECT_NE(m.find("<assembly xmlns=\"urn:schemas-microsoft-com:asm.v1\" manifestVersion=\"1.0\">"), std::string::npos)
      << m;
  EXPECT_EQ(count(m, "<dependency>"), 1u) << m;
  EXPECT_EQ(count(m, "<dependentAssembly>"), 1u) << m;
  EXPECT_EQ(count(m, "<assemblyIdentity "), 1u) << m;
  for (const char* attribute : {"type=\"win32\"", "name=\"Microsoft.Windows.Common-Controls\"", "version=\"6.0.0.0\"",
                                "processorArchitecture=\"*\"", "publicKeyToken=\"6595b64144ccf1df\"", "language=\"*\""})
    EXPECT_EQ(count(m, attribute), 1u) << attribute;
  // Elements in the document, in order: nothing else.
  std::string elements;
  for (auto at = m.find('<'); at != std::string::npos; at = m.find('<', at + 1)) {
    // An element's name runs from '<' to the next space or '>', so closing tags appear as "</name"
    // and the XML declaration as "<?xml".
    const auto end = m.find_first_of(" >", at);
    elements += m.substr(at, end - at) + " ";
  }
  EXPECT_EQ(
      elements,
      "<?xml <assembly <dependency <dependentAssembly <assemblyIdentity </dependentAssembly </dependency </assembly ");
}

// One node of the version block: key, value bytes (text values without their NUL), children.
struct VersionNode {
  std::wstring key;
  WORD type = 0;
  std::string_view value;
  std::vector<VersionNode> children;
};

// Rounds up to a multiple of 4: 6 becomes 8 and 8 stays 8.
std::size_t align4(std::size_t n) { return (n + 3) & ~std::size_t{3}; }

// Reads the wLength, wValueLength and wType words, the NUL-ended UTF-16 key, padding to 4, the
// value, padding again, and then the children until wLength is used up; every offset counts from
// the block's start.
VersionNode parse_node(std::string_view block, std::size_t at) {
  VersionNode node;
  const auto length = read<WORD>(block, at);
  const auto value_length = read<WORD>(block, at + 2);
  node.type = read<WORD>(block, at + 4);
  std::size_t p = at + 6;
  while (p + 2 <= block.size() && read<wchar_t>(block, p) != L'\0') {
    node.key.push_back(read<wchar_t>(block, p));
    p += 2;
  }
  p = align4(p + 2);
  // For text (type 1) the length counts UTF-16 units, so "1.2.3" with its NUL has length 6, which
  // means 12 bytes; the NUL is then cut, leaving 10.
  std::size_t value_bytes = node.type == 1 ? value_length * 2u : value_length;
  node.value = block.substr(p, value_bytes);
  if (node.type == 1 && node.value.size() >= 2 &&
      node.value.substr(node.value.size() - 2) == std::string_view("\0\0", 2))
    node.value.remove_suffix(2);
  p = align4(p + value_bytes);
  // A child is read only while its 6-byte header fits inside this node's wLength.
  while (p + 6 <= at + length) {
    VersionNode child = parse_node(block, p);
    const auto child_length = read<WORD>(block, p);
    node.children.push_back(std::move(child));
    // A zero-length child would keep p from moving, so reading stops there.
    if (!child_length) break;
    p = align4(p + child_length);
  }
  return node;
}

// Takes each pair of bytes as one 2-byte wchar_t; an odd last byte is dropped.
std::wstring as_text(std::string_view value) {
  std::wstring out(value.size() / 2, L'\0');
  std::memcpy(out.data(), value.data(), out.size() * 2);
  return out;
}

// The version the executable was built with: QUILLON_VERSION, major.minor.patch.
struct Version {
  std::string text;
  DWORD major = 0, minor = 0, patch = 0;
};

std::optional<Version> built_version() {
  const char* text = std::getenv("QUILLON_VERSION");
  Version v;
  char end = 0;
  // Exactly three numbers must match: the trailing %c makes "1.2.3-rc" give 4 and refuses it, and
  // "1.2" gives 2.
  if (!text || std::sscanf(text, "%lu.%lu.%lu%c", &v.major, &v.minor, &v.patch, &end) != 3) return std::nullopt;
  v.text = text;
  return v;
}

TEST_F(Resources, VersionBlockHasTheFixedPartFiveStringsAndTheTranslation) {
  const auto version = built_version();
  ASSERT_TRUE(version) << "set QUILLON_VERSION to the version of the build (major.minor.patch)";
  const std::string_view block = resource(module(), RT_VERSION, 1);
  ASSERT_FALSE(block.empty());
  const VersionNode root = parse_node(block, 0);
  EXPECT_EQ(root.key, L"VS_VERSION_INFO");

  // The root's value must be exactly one VS_FIXEDFILEINFO, 13 DWORDs (52 bytes).
  ASSERT_EQ(root.value.size(), sizeof(VS_FIXEDFILEINFO));
  VS_FIXEDFILEINFO fixed{};
  std::memcpy(&fixed, root.value.data(), sizeof(fixed));
  EXPECT_EQ(fixed.dwSignature, 0xFEEF04BDu);
  EXPECT_EQ(fixed.dwStrucVersion, 0x00010000u);
  // The three parts of the version and a fourth part 0.
  EXPECT_EQ(fixed.dwFileVersionMS, (version->major << 16) | version->minor);
  EXPECT_EQ(fixed.dwFileVersionLS, version->patch << 16);
  EXPECT_EQ(fixed.dwProductVersionMS, (version->major << 16) | version->minor);
  EXPECT_EQ(fixed.dwProductVersionLS, version->patch << 16);
  // 0x3F is VS_FFI_FILEFLAGSMASK, and no flag is set.
  EXPECT_EQ(fixed.dwFileFlagsMask, 0x3Fu);
  EXPECT_EQ(fixed.dwFileFlags, 0u);
  EXPECT_EQ(fixed.dwFileOS, static_cast<DWORD>(VOS_NT_WINDOWS32));
  EXPECT_EQ(fixed.dwFileType, static_cast<DWORD>(VFT_APP));
  EXPECT_EQ(fixed.dwFileSubtype, 0u);
  EXPECT_EQ(fixed.dwFileDateMS, 0u);
  EXPECT_EQ(fixed.dwFileDateLS, 0u);

  ASSERT_EQ(root.children.size(), 2u);
  const VersionNode& strings = root.children[0];
  EXPECT_EQ(strings.key, L"StringFileInfo");
  ASSERT_EQ(strings.children.size(), 1u);
  const VersionNode& table = strings.children[0];
  // Language 0000 (neutral) and code page 0x04B0 (1200, UTF-16), matching the Translation pair
  // checked at the end.
  EXPECT_EQ(table.key, L"000004b0");
  // The company name falls back to "Quillon" when QUILLON_COMPANY_NAME is unset.
  const char* company = std::getenv("QUILLON_COMPANY_NAME");
  const std::pair<std::wstring, std::wstring> expected[] = {
      {L"CompanyName", deskview::platform::widen(company ? company : "Quillon")},
      {L"FileDescription", L"Quillon"},
      {L"FileVersion", deskview::platform::widen(version->text)},
      {L"ProductName", L"Quillon"},
      {L"ProductVersion", deskview::platform::widen(version->text)},
  };
  // The order counts: the table must hold exactly these five strings, in this order, all as text.
  ASSERT_EQ(table.children.size(), std::size(expected));
  for (std::size_t i = 0; i < std::size(expected); ++i) {
    EXPECT_EQ(table.children[i].key, expected[i].first);
    EXPECT_EQ(table.children[i].type, 1);
    EXPECT_EQ(as_text(table.children[i].value), expected[i].second) << "value of " << i;
  }

  const VersionNode& vars = root.children[1];
  EXPECT_EQ(vars.key, L"VarFileInfo");
  ASSERT_EQ(vars.children.size(), 1u);
  EXPECT_EQ(vars.children[0].key, L"Translation");
  ASSERT_EQ(vars.children[0].value.size(), 4u);
  EXPECT_EQ(read<WORD>(vars.children[0].value, 0), 0x0000);
  EXPECT_EQ(read<WORD>(vars.children[0].value, 2), 0x04B0);
}

}  // namespace
