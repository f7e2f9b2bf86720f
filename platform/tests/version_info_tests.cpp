// Version notes read back from the loader's fixture library (built with
// VERSION 1.2.3.4 by the deliverable helper), and the parser's defences against
// truncated and lying files.
#include <dlfcn.h>
#include <elf.h>
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "qbx/platform/library.h"
#include "qbx/platform/version_info.h"
#include "qbx/testing/temp_dir.h"

namespace qbx::plat {
namespace {

namespace fs = std::filesystem;

const std::string kFixtureDir = QBX_LOADER_FIXTURE_DIR;
// Built from kFixtureDir, so it must stay below it: constants in one file are initialised in the
// order they are written.
const std::string kProbe = kFixtureDir + "/QbxLoaderProbe.so";

using Bytes = std::string;

Bytes ProbeBytes() {
  return testing::ReadFile(kProbe);
}

// Copies the value out because an offset in the image need not be aligned for T. Nothing checks
// the range: the caller must keep at + sizeof(T) within the buffer.
template <typename T>
T Get(const Bytes& b, size_t at) {
  T v{};
  std::memcpy(&v, b.data() + at, sizeof v);
  return v;
}

// Overwrites in place and never grows the buffer. Callers name T explicitly because it sets the
// width: Put<Elf64_Half> writes two bytes even when given an int literal.
template <typename T>
void Put(Bytes& b, size_t at, T v) {
  std::memcpy(b.data() + at, &v, sizeof v);
}

// Offset of the version note's header (namesz, descsz, type, "QBX").
size_t NoteOffset(const Bytes& b) {
  // The length is passed because the pattern contains null bytes, at the first of which a plain C
  // string would end.
  const std::string pattern("\x01\x00\x42\x51QBX\0", 8);
  const size_t at = b.find(pattern);
  // The match begins at the type field, so stepping back 8 bytes passes the two 4-byte sizes in
  // front of it. Not found stays npos, as subtracting from it would give a plausible-looking
  // offset.
  return at == Bytes::npos ? at : at - 8;
}

// Offset of the section header whose area holds the version note.
size_t NoteSectionHeader(const Bytes& b) {
  const auto eh = Get<Elf64_Ehdr>(b, 0);
  const size_t note = NoteOffset(b);
  // Steps by the entry size the header states and returns the header's own offset, so that a test
  // can patch single fields with offsetof. The area is half-open: offset 0x200 with size 0x30
  // holds 0x200 to 0x22f.
  for (size_t i = 0; i < eh.e_shnum; ++i) {
    const size_t at = eh.e_shoff + i * eh.e_shentsize;
    const auto sh = Get<Elf64_Shdr>(b, at);
    if (sh.sh_type == SHT_NOTE && sh.sh_offset <= note && note < sh.sh_offset + sh.sh_size)
      return at;
  }
  return Bytes::npos;
}

// Offset of the PT_NOTE program header whose area holds the version note.
size_t NoteProgramHeader(const Bytes& b) {
  const auto eh = Get<Elf64_Ehdr>(b, 0);
  const size_t note = NoteOffset(b);
  for (size_t i = 0; i < eh.e_phnum; ++i) {
    const size_t at = eh.e_phoff + i * eh.e_phentsize;
    const auto ph = Get<Elf64_Phdr>(b, at);
    // p_filesz is the right length here, since the note's position is an offset in the file and
    // not in memory.
    if (ph.p_type == PT_NOTE && ph.p_offset <= note && note < ph.p_offset + ph.p_filesz) return at;
  }
  return Bytes::npos;
}

// The image as a file that carries no section headers at all.
void DropSectionHeaders(Bytes& b) {
  // Read before the field is zeroed, because the final resize needs it. Everything from the table
  // onwards is cut off, so the note and the program headers must lie in front of it.
  const size_t shoff = Get<Elf64_Ehdr>(b, 0).e_shoff;
  Put<Elf64_Off>(b, offsetof(Elf64_Ehdr, e_shoff), 0);
  Put<Elf64_Half>(b, offsetof(Elf64_Ehdr, e_shnum), 0);
  Put<Elf64_Half>(b, offsetof(Elf64_Ehdr, e_shstrndx), 0);
  b.resize(shoff);
}

std::optional<VersionInfo> Parse(const Bytes& b) {
  return ParseVersionInfo(b.data(), b.size());
}

TEST(VersionInfoRead, FixtureNoteReadsBackWithoutLoading) {
  // A copy of our own, so no other test can have it loaded.
  testing::TempDir dir;
  const std::string file = dir / "QbxVersionProbe.so";
  fs::copy_file(kProbe, file);

  const auto info = ReadVersionInfo(file);
  ASSERT_TRUE(info);
  EXPECT_EQ(info->Value("FileVersion"), "1.2.3.4");
  EXPECT_EQ(info->Value("ProductVersion"), "1.2.3.4");
  EXPECT_EQ(info->Value("FileDescription"), "Loader probe library");
  EXPECT_EQ(info->Value("ProductName"), "QBX Loader Probe");
  EXPECT_EQ(info->Value("InternalName"), "QbxLoaderProbe");
  EXPECT_EQ(info->Value("OriginalFilename"), "QbxLoaderProbe.so");
  EXPECT_EQ(info->Strings().size(), 9u);
  EXPECT_FALSE(info->Value("CompanyName").value_or("").empty());
  EXPECT_FALSE(info->Value("LegalCopyright").value_or("").empty());

  EXPECT_EQ(info->FirstTranslation(), (VersionTranslation{0x0409, 0x04b0}));
  // The middle part of the path is the translation written as eight hex digits, 0409 followed by
  // 04b0. Case is ignored throughout, but a translation the file does not have, such as 040704b0,
  // finds nothing.
  EXPECT_EQ(info->QueryString("\\StringFileInfo\\040904b0\\FileVersion"), "1.2.3.4");
  EXPECT_EQ(info->QueryString("\\stringfileinfo\\040904B0\\fileversion"), "1.2.3.4");
  EXPECT_EQ(info->QueryString("\\StringFileInfo\\040704b0\\FileVersion"), std::nullopt);
  EXPECT_EQ(info->QueryString("\\StringFileInfo\\040904b0\\NoSuchKey"), std::nullopt);
  EXPECT_EQ(info->QueryTranslations("\\VarFileInfo\\Translation"),
            (std::vector<VersionTranslation>{{0x0409, 0x04b0}}));
  const auto fixed = info->Fixed();
  ASSERT_TRUE(fixed);
  EXPECT_EQ(fixed->fileVersionMs, 0x00010002u);
  EXPECT_EQ(fixed->fileVersionLs, 0x00030004u);
  EXPECT_EQ(fixed->productVersionMs, 0x00010002u);

  // Read, not loaded: the dynamic loader does not know the file.
  void* loaded = dlopen(file.c_str(), RTLD_LAZY | RTLD_NOLOAD);
  EXPECT_EQ(loaded, nullptr);
  // RTLD_NOLOAD still adds a reference when the library is already loaded, so a non-null handle
  // has to be given back.
  if (loaded != nullptr) dlclose(loaded);
}

TEST(VersionInfoRead, WindowsStyleNames) {
  std::string windowsDir = kFixtureDir;
  for (char& c : windowsDir) {
    if (c == '/') c = '\\';
  }
  // Together the names cover backslashes, a drive prefix, .dll in place of .so and different
  // letter case. The second one needs QbxLoaderProbeCopy in the fixture folder as well.
  for (const std::string& name :
       {windowsDir + "\\QBXLOADERPROBE.DLL", "C:" + windowsDir + "\\QbxLoaderProbeCopy.dll",
        kFixtureDir + "/qbxloaderprobe.so"}) {
    SCOPED_TRACE(name);
    const auto info = ReadVersionInfo(name);
    ASSERT_TRUE(info);
    EXPECT_EQ(info->Value("FileVersion"), "1.2.3.4");
  }
}

TEST(VersionInfoRead, FilesWithoutANoteGiveNothing) {
  testing::TempDir dir;
  testing::WriteFile(dir / "empty.so", "");
  testing::WriteFile(dir / "text.so", "CompanyName=Nobody\n");
  // Each of these must give an empty result, including the folder and the empty path. The text
  // file shows that a readable key and value alone do not count as a note.
  for (const std::string& path : {dir / "missing.so", dir.Path(), dir / "empty.so", dir / "text.so",
                                  ProgramPath(),  // ELF, but no version note
                                  std::string()}) {
    SCOPED_TRACE(path);
    EXPECT_EQ(ReadVersionInfo(path), std::nullopt);
  }
}

TEST(VersionInfoParse, NotesOfTheLoadableViewServeWhenSectionsAreGone) {
  Bytes b = ProbeBytes();
  // With the section table gone, the PT_NOTE program header is the remaining way to the note.
  DropSectionHeaders(b);
  const auto info = Parse(b);
  ASSERT_TRUE(info);
  EXPECT_EQ(info->Value("InternalName"), "QbxLoaderProbe");
}

TEST(VersionInfoParse, TruncatedOrLyingImagesGiveNothing) {
  const Bytes original = ProbeBytes();
  ASSERT_TRUE(Parse(original)) << "the corruptions below would prove nothing";
  const size_t note = NoteOffset(original);
  const size_t section = NoteSectionHeader(original);
  ASSERT_NE(note, Bytes::npos);
  ASSERT_NE(section, Bytes::npos);
  const auto descSize = Get<Elf64_Word>(original, note + 4);
  // The 16 bytes are three 4-byte words and the padded name "QBX" with its null, so descEnd - 1 is
  // the last byte of the descriptor.
  const size_t descEnd = note + 16 + descSize;

  struct Corruption {
    const char* what;
    std::function<void(Bytes&)> apply;
  };
  // Counted from the note header, +0 is the name size, +4 the descriptor size, +8 the type, +12
  // the name and +16 the descriptor. So cutting at note + 20 keeps four descriptor bytes, and
  // changing note + 14 turns "QBX" into "QBY". The offsets were taken from the intact image and
  // hold for each copy.
  const Corruption corruptions[] = {
      {"empty", [](Bytes& b) { b.clear(); }},
      {"half an ELF header", [](Bytes& b) { b.resize(32); }},
      {"ELF header only", [](Bytes& b) { b.resize(sizeof(Elf64_Ehdr)); }},
      {"cut inside the section headers", [](Bytes& b) { b.resize(b.size() - 1); }},
      {"cut inside the note", [=](Bytes& b) { b.resize(note + 20); }},
      {"not ELF", [](Bytes& b) { b[1] = 'X'; }},
      {"32-bit class", [](Bytes& b) { b[EI_CLASS] = ELFCLASS32; }},
      {"big-endian", [](Bytes& b) { b[EI_DATA] = ELFDATA2MSB; }},
      {"section headers past the end",
       [](Bytes& b) { Put<Elf64_Off>(b, offsetof(Elf64_Ehdr, e_shoff), b.size() + 64); }},
      {"section headers at the top of the address space",
       [](Bytes& b) { Put<Elf64_Off>(b, offsetof(Elf64_Ehdr, e_shoff), ~Elf64_Off{0} - 16); }},
      {"section header size too small",
       [](Bytes& b) { Put<Elf64_Half>(b, offsetof(Elf64_Ehdr, e_shentsize), 8); }},
      {"too many sections",
       [](Bytes& b) { Put<Elf64_Half>(b, offsetof(Elf64_Ehdr, e_shnum), 0xff00); }},
      {"note area past the end",
       [=](Bytes& b) { Put<Elf64_Off>(b, section + offsetof(Elf64_Shdr, sh_offset), b.size()); }},
      {"note area size wraps around",
       [=](Bytes& b) {
         // Offset plus this size wraps to offset - 1, for example 0x200 to 0x1ff, so a bounds
         // check that simply adds the two would accept it.
         Put<Elf64_Xword>(b, section + offsetof(Elf64_Shdr, sh_size), ~Elf64_Xword{0});
       }},
      {"note name size huge", [=](Bytes& b) { Put<Elf64_Word>(b, note, 0xffffffffu); }},
      {"descriptor size huge", [=](Bytes& b) { Put<Elf64_Word>(b, note + 4, 0xffffffffu); }},
      {"descriptor size past the area",
       [=](Bytes& b) { Put<Elf64_Word>(b, note + 4, descSize + 64); }},
      {"descriptor cut inside a key", [=](Bytes& b) { Put<Elf64_Word>(b, note + 4, 5); }},
      {"descriptor cut after a key", [=](Bytes& b) { Put<Elf64_Word>(b, note + 4, 12); }},
      {"end marker missing", [=](Bytes& b) { b[descEnd - 1] = 'X'; }},
      {"another note type", [=](Bytes& b) { Put<Elf64_Word>(b, note + 8, kVersionNoteType + 1); }},
      {"another note name", [=](Bytes& b) { b[note + 14] = 'Y'; }},
      {"no section headers, note segment past the end",
       [](Bytes& b) {
         const size_t ph = NoteProgramHeader(b);
         DropSectionHeaders(b);
         // This offset is 9 below 2^64, so adding a length of nine or more wraps round to a small
         // number.
         Put<Elf64_Off>(b, ph + offsetof(Elf64_Phdr, p_offset), ~Elf64_Off{0} - 8);
       }},
      {"no section headers, program headers cut off",
       [](Bytes& b) {
         DropSectionHeaders(b);
         // Leaves eight bytes of the program header table, less than one 56-byte entry.
         b.resize(Get<Elf64_Ehdr>(b, 0).e_phoff + 8);
       }},
  };
  for (const auto& c : corruptions) {
    SCOPED_TRACE(c.what);
    // Starts from the intact image each time, so that a row is rejected for its own damage alone.
    Bytes b = original;
    c.apply(b);
    // The exact size, so a read past the end shows under AddressSanitizer.
    std::vector<unsigned char> exact(b.begin(), b.end());
    EXPECT_EQ(ParseVersionInfo(exact.data(), exact.size()), std::nullopt);
  }
}

TEST(VersionInfoQuery, TranslationsAndNumbersFromTheirText) {
  struct Case {
    const char* translation;
    std::vector<VersionTranslation> expected;
  };
  // Entries are eight hex digits, separated by a space. "04090x00" has the right length, but its
  // second half would pass a number parser that accepts a 0x prefix.
  const Case translations[] = {
      {"040904b0", {{0x0409, 0x04b0}}},
      {"040904B0 040704E4", {{0x0409, 0x04b0}, {0x0407, 0x04e4}}},
      {"0409,04b0", {}},
      {"04090x00", {}},
      {"", {}},
  };
  for (const auto& c : translations) {
    SCOPED_TRACE(c.translation);
    VersionInfo info(std::map<std::string, std::string>{{"Translation", c.translation}});
    EXPECT_EQ(info.Translations(), c.expected);
    // The same lack of entries shows in two ways: Translations gives an empty list,
    // QueryTranslations no value at all.
    EXPECT_EQ(info.QueryTranslations("\\VarFileInfo\\Translation").has_value(),
              !c.expected.empty());
  }

  struct Number {
    const char* text;
    std::optional<std::pair<std::uint32_t, std::uint32_t>> expected;
  };
  // Missing parts count as zero, so "1.2" gives 0x00010002 and 0, and a comma with a space
  // separates as well as a dot. A part must fit 16 bits: 65535 is taken, 65536 refuses the whole
  // text instead of wrapping to 0. Empty parts, a fifth part and letters refuse it too.
  const Number numbers[] = {
      {"10.1.0.0", {{0x000a0001, 0}}}, {"10, 1, 2, 3", {{0x000a0001, 0x00020003}}},
      {"1.2", {{0x00010002, 0}}},      {"65535.0.0.65535", {{0xffff0000, 0x0000ffff}}},
      {"65536.0.0.0", std::nullopt},   {"1.2.3.4.5", std::nullopt},
      {"1..2", std::nullopt},          {"1.2.", std::nullopt},
      {"v1.2", std::nullopt},          {"", std::nullopt},
  };
  for (const auto& n : numbers) {
    SCOPED_TRACE(n.text);
    const auto fixed =
        VersionInfo(std::map<std::string, std::string>{{"FileVersion", n.text}}).Fixed();
    // Must be an ASSERT, because the block below dereferences n.expected whenever fixed has a
    // value.
    ASSERT_EQ(fixed.has_value(), n.expected.has_value());
    if (fixed) {
      EXPECT_EQ(fixed->fileVersionMs, n.expected->first);
      EXPECT_EQ(fixed->fileVersionLs, n.expected->second);
    }
  }
}

}  // namespace
}  // namespace qbx::plat
