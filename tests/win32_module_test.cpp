// The built DLL as a Windows host meets it: loaded by the system loader, its
// entry points found with GetProcAddress, its export and import tables read
// from the mapped image, its load-time entry answering every notification,
// and whole streams driven through it that match the same code linked in here.
#include <gtest/gtest.h>
#include <windows.h>

#include <cctype>
#include <cstdio>
#include <cstring>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "interface/entry_points.h"
#include "tests/support/corpus.h"
#include "tests/support/module_api.h"
#include "tests/support/pic_builder.h"
#include "tests/support/stream_session.h"

namespace {

const std::vector<std::string> kEntryPoints = EntryPointNames();

// The DLL next to this program, where the build puts both.
std::wstring ModulePath() {
  wchar_t self[MAX_PATH];
  const DWORD n = GetModuleFileNameW(nullptr, self, MAX_PATH);
  std::wstring path(self, n);
  return path.substr(0, path.find_last_of(L"\\/") + 1) + L"picfilter.dll";
}

// One load of the DLL, released on destruction.
struct LoadedModule {
  LoadedModule() : handle(LoadLibraryW(ModulePath().c_str())) {}
  ~LoadedModule() {
    if (handle != nullptr) FreeLibrary(handle);
  }
  LoadedModule(const LoadedModule&) = delete;
  LoadedModule& operator=(const LoadedModule&) = delete;

  ModuleApi ByName() const {
    return ApiByName(
        [this](const char* name) { return reinterpret_cast<void*>(GetProcAddress(handle, name)); });
  }
  const uint8_t* Image() const { return reinterpret_cast<const uint8_t*>(handle); }
  const IMAGE_NT_HEADERS* Headers() const {
    const auto* dos = reinterpret_cast<const IMAGE_DOS_HEADER*>(handle);
    return reinterpret_cast<const IMAGE_NT_HEADERS*>(Image() + dos->e_lfanew);
  }
  const IMAGE_DATA_DIRECTORY& Directory(int index) const {
    return Headers()->OptionalHeader.DataDirectory[index];
  }

  HMODULE handle;
};

bool AllPresent(const ModuleApi& api) {
  const auto* slots = reinterpret_cast<void* const*>(&api);
  for (size_t i = 0; i < sizeof(ModuleApi) / sizeof(void*); ++i)
    if (slots[i] == nullptr) return false;
  return true;
}

std::string Upper(std::string s) {
  for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return s;
}

// Every call of a whole stream (section start included) with the bytes of the
// record it carried, the host stopping after every `stopEvery`-th object.
Lines Trace(const ModuleApi& api, const std::vector<uint8_t>& file, int stopEvery) {
  StreamSession s(api, file, false);
  if (stopEvery > 0) s.rec.breakAnswer = [=](int n) { return n % stopEvery == 0 ? 1u : 0u; };
  Lines out;
  auto take = [&] {
    for (const Call& c : s.rec.calls) {
      std::string line = Describe(c) + " |";
      char byte[4];
      for (uint8_t b : c.data) {
        std::snprintf(byte, sizeof byte, " %02X", b);
        line += byte;
      }
      out.push_back(line);
    }
    s.rec.calls.clear();
  };
  EXPECT_EQ(s.Open(), 0);
  s.Section();
  take();
  for (int reads = 0; reads < 100000 && (out.empty() || out.back().rfind("SoBreak 2 ", 0) != 0);
       ++reads) {
    s.api.StreamRead(s.local, s.proc);
    take();
  }
  return out;
}

std::vector<std::vector<uint8_t>> TestFiles() {
  std::vector<std::vector<uint8_t>> files = {
      Pic().Color(0xB4).Move(1, 2).Line(3, 4).Polygon(ZigZag(5), true).Text(0x10, "up").End()};
  for (const char* name : kCorpusFiles) files.push_back(ReadCorpus(name));
  return files;
}

TEST(Win32Module, ExportTableListsTheTwentyEntryPointsAlphabeticallyWithOrdinalsOneToTwenty) {
  LoadedModule module;
  ASSERT_NE(module.handle, nullptr) << "LoadLibrary failed: " << GetLastError();
  const IMAGE_DATA_DIRECTORY& dir = module.Directory(IMAGE_DIRECTORY_ENTRY_EXPORT);
  ASSERT_NE(dir.VirtualAddress, 0u);
  const auto* exports =
      reinterpret_cast<const IMAGE_EXPORT_DIRECTORY*>(module.Image() + dir.VirtualAddress);
  EXPECT_STREQ(reinterpret_cast<const char*>(module.Image() + exports->Name), "picfilter.dll");
  EXPECT_EQ(exports->Base, 1u);
  ASSERT_EQ(exports->NumberOfFunctions, 20u) << "nothing but the entry points is exported";
  ASSERT_EQ(exports->NumberOfNames, 20u);
  ASSERT_EQ(kEntryPoints.size(), 20u);
  const auto* names = reinterpret_cast<const DWORD*>(module.Image() + exports->AddressOfNames);
  const auto* ordinals =
      reinterpret_cast<const WORD*>(module.Image() + exports->AddressOfNameOrdinals);
  const auto* functions =
      reinterpret_cast<const DWORD*>(module.Image() + exports->AddressOfFunctions);
  for (int i = 0; i < 20; ++i) {
    const char* name = reinterpret_cast<const char*>(module.Image() + names[i]);
    EXPECT_EQ(name, kEntryPoints[i]) << "name " << i;
    const WORD ordinal = static_cast<WORD>(exports->Base + ordinals[i]);
    EXPECT_EQ(ordinal, i + 1) << name;
    // A real routine inside the image, not a forwarder into another DLL.
    EXPECT_FALSE(functions[ordinals[i]] >= dir.VirtualAddress &&
                 functions[ordinals[i]] < dir.VirtualAddress + dir.Size)
        << name;
    FARPROC byName = GetProcAddress(module.handle, kEntryPoints[i].c_str());
    EXPECT_NE(byName, nullptr) << kEntryPoints[i];
    EXPECT_EQ(GetProcAddress(module.handle, MAKEINTRESOURCEA(ordinal)), byName) << name;
  }
  // No decorated forms, and the load-time entry is not exported.
  for (const char* other : {"_VwStreamOpen", "VwStreamOpen@20", "_VwStreamOpen@20", "DllMain",
                            "DllMain@12", "DefaultRtn"})
    EXPECT_EQ(GetProcAddress(module.handle, other), nullptr) << other;
}

TEST(Win32Module, ImportsNothingButKernel32AndTheCRuntime) {
  LoadedModule module;
  ASSERT_NE(module.handle, nullptr);
  const IMAGE_DATA_DIRECTORY& dir = module.Directory(IMAGE_DIRECTORY_ENTRY_IMPORT);
  ASSERT_NE(dir.VirtualAddress, 0u);
  std::set<std::string> dlls;
  std::set<std::string> fromKernel32;
  for (const auto* imp =
           reinterpret_cast<const IMAGE_IMPORT_DESCRIPTOR*>(module.Image() + dir.VirtualAddress);
       imp->Name != 0; ++imp) {
    const std::string dll = Upper(reinterpret_cast<const char*>(module.Image() + imp->Name));
    dlls.insert(dll);
    if (dll != "KERNEL32.DLL") continue;
    for (const auto* thunk =
             reinterpret_cast<const IMAGE_THUNK_DATA*>(module.Image() + imp->OriginalFirstThunk);
         thunk->u1.AddressOfData != 0; ++thunk) {
      if (IMAGE_SNAP_BY_ORDINAL(thunk->u1.Ordinal)) continue;
      const auto* byName =
          reinterpret_cast<const IMAGE_IMPORT_BY_NAME*>(module.Image() + thunk->u1.AddressOfData);
      fromKernel32.insert(reinterpret_cast<const char*>(byName->Name));
    }
  }
  EXPECT_EQ(dlls, (std::set<std::string>{"KERNEL32.DLL", "MSVCRT.DLL"}));
  // The records and the input buffer come from the system's global heap.
  for (const char* call : {"GlobalAlloc", "GlobalLock", "GlobalUnlock", "GlobalFree"})
    EXPECT_EQ(fromKernel32.count(call), 1u) << call;
}

TEST(Win32Module, LoadTimeEntryReportsSuccessForEveryNotification) {
  const bool loadedBefore = GetModuleHandleW(L"picfilter.dll") != nullptr;
  {
    // Process attach: a failure there would make LoadLibrary fail.
    LoadedModule module;
    ASSERT_NE(module.handle, nullptr) << "LoadLibrary failed: " << GetLastError();
    const ModuleApi api = module.ByName();
    ASSERT_TRUE(AllPresent(api));

    // A thread started and ended while the module is loaded gets thread
    // attach and detach; a whole stream runs on it.
    Lines onThread;
    std::thread worker([&] {
      StreamSession s(api, ReadCorpus(kCorpusFiles[1]));
      onThread = s.ReadToEnd();
    });
    worker.join();
    EXPECT_TRUE(EndsPicture(onThread));
    StreamSession here(api, ReadCorpus(kCorpusFiles[1]));
    EXPECT_EQ(here.ReadToEnd(), onThread);

    // The entry itself, as the loader calls it, for the thread notifications.
    using Entry = BOOL(WINAPI*)(HINSTANCE, DWORD, LPVOID);
    const auto entry =
        reinterpret_cast<Entry>(const_cast<uint8_t*>(module.Image()) +
                                module.Headers()->OptionalHeader.AddressOfEntryPoint);
    EXPECT_EQ(entry(module.handle, DLL_THREAD_ATTACH, nullptr), 1);
    EXPECT_EQ(entry(module.handle, DLL_THREAD_DETACH, nullptr), 1);
  }
  // Process detach, then a fresh load works as the first did.
  if (!loadedBefore) {
    EXPECT_EQ(GetModuleHandleW(L"picfilter.dll"), nullptr);
  }
  LoadedModule again;
  ASSERT_NE(again.handle, nullptr);
  StreamSession s(again.ByName(), Pic().Move(1, 2).Line(3, 4).End());
  EXPECT_EQ(WithoutStart(s.Read()), (Lines{"ObjLine 1,2 3,4", "SoBreak 10", "SoBreak 2"}));
}

TEST(Win32Module, WholeStreamsByNameAndByTableMatchTheLinkedCode) {
  LoadedModule module;
  ASSERT_NE(module.handle, nullptr);
  const ModuleApi byName = module.ByName();
  ASSERT_TRUE(AllPresent(byName));
  const ModuleApi byTable = ApiFromTable(byName, 22);
  const ModuleApi linked = LinkedApi();
  int file = 0;
  for (const auto& bytes : TestFiles()) {
    SCOPED_TRACE("file " + std::to_string(file++));
    const Lines expected = Trace(linked, bytes, 0);
    ASSERT_GT(expected.size(), 10u);
    EXPECT_EQ(Trace(byName, bytes, 0), expected);
    EXPECT_EQ(Trace(byName, bytes, 3), Trace(linked, bytes, 3));
    EXPECT_EQ(Trace(byTable, bytes, 1), Trace(linked, bytes, 1));
  }
}

TEST(Win32Module, SavedPlaceRestoredThroughTheModuleRepeatsThePicture) {
  LoadedModule module;
  ASSERT_NE(module.handle, nullptr);
  StreamSession s(module.ByName(), ReadCorpus(kCorpusFiles[0]));
  s.rec.breakAnswer = [](int n) { return n == 4 ? 1u : 0u; };
  s.Read();
  const Saved place = s.Save();
  s.rec.breakAnswer = nullptr;
  const Lines rest = s.ReadToEnd();
  ASSERT_TRUE(EndsPicture(rest));
  s.Restore(place);
  // Only the start attributes differ: they are the ones last set.
  EXPECT_EQ(WithoutStart(s.ReadToEnd()), WithoutStart(rest));
}

TEST(Win32Module, RecordsAndInputBufferAreSystemGlobalMemory) {
  LoadedModule module;
  ASSERT_NE(module.handle, nullptr);
  const ModuleApi api = module.ByName();
  uint16_t routinesAt = 0;
  uint16_t savedSize = 0;
  ASSERT_EQ(api.GetInfo(&routinesAt, 2), 1);
  ASSERT_EQ(api.GetInfo(&savedSize, 1), 1);
  EXPECT_EQ(routinesAt, 2804);
  EXPECT_EQ(savedSize, 12);

  StreamSession s(api, Pic().Line(5, 6).End(), false);
  // Fixed blocks: the handle is the record's own address, and the block has
  // the record's size.
  EXPECT_EQ(GlobalHandle(s.proc), s.proc->handle);
  EXPECT_GE(GlobalSize(s.proc->handle), sizeof(FilterProc));
  EXPECT_EQ(GlobalHandle(s.local), s.local->handle);
  EXPECT_GE(GlobalSize(s.local->handle), sizeof(FilterLocal));
  // The input buffer: a movable block, locked while the stream is open.
  ASSERT_EQ(s.Open(), 0);
  const HGLOBAL buffer = s.proc->reader.bufferHandle;
  ASSERT_NE(buffer, nullptr);
  EXPECT_NE(static_cast<void*>(buffer), static_cast<void*>(s.proc->reader.buffer));
  EXPECT_EQ(GlobalHandle(s.proc->reader.buffer), buffer);
  EXPECT_EQ(GlobalFlags(buffer) & GMEM_LOCKCOUNT, 1u);
  EXPECT_GE(GlobalSize(buffer), 4106u);
  s.Section();
  EXPECT_EQ(WithoutStart(s.Read()), (Lines{"ObjLine 0,0 5,6", "SoBreak 10", "SoBreak 2"}));
}

}  // namespace
