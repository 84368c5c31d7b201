/*
 * Keeps one process-wide effect manager that scans its storage for .xml effect files, reads only
 * each file's effect name and condition textures at first, and builds an Effect from the stored
 * bytes the first time it is asked for. Lookups by exact name, or by a name pattern plus an exact
 * set of condition textures, walk the entries in scan order and return the first match. Compiled
 * variants are cached by file name and value set. Polling modification times drops that cache,
 * rereads changed files and passes each rebuilt effect to the registered observers, which register
 * on construction and unregister on destruction.
 */
#include "Engine/Graphics/EffectManager.h"

#include <pugixml.hpp>

#include <algorithm>

#include "Engine/Graphics/EffectFileParser.h"
#include "Engine/Utils/Log.h"
#include "Engine/Utils/NamePattern.h"
#include "Engine/Utils/Storage.h"

namespace {

std::unique_ptr<EffectManager> g_pEffectManager;

// Reads all bytes of a storage file and hands it back; false when it does not open.
bool ReadStorageFile(Storage::IStorage *storage, const std::string &name, std::string &bytes) {
  Storage::IStorageFile *file = storage->Open(name);
  if (!file) return false;
  unsigned int size = file->GetSize();
  // The buffer is sized from the reported file size and read only when that size is not zero, so
  // an empty file gives an empty string and true.
  bytes.assign(size, '\0');
  if (size) {
    file->Seek(0);
    file->Read(bytes.data(), size);
  }
  storage->Close(file);
  return true;
}

// Parses a plain effect text into effect, logging the parser's messages.
bool ParsePlainEffect(const std::string &path, const std::string &bytes, Effect *effect) {
  EffectFileParser parser;
  bool ok = parser.ParseText(bytes.data(), bytes.size(), effect);
  // Messages are logged on success too, since the parser also reports warnings and refused
  // entries.
  if (!parser.messages.empty()) {
    LogPrintf(GlobalLog, "Messages on load effect file %s:\n", path.c_str());
    for (const std::string &message : parser.messages) LogPrintf(GlobalLog, "%s\n", message.c_str());
  }
  return ok;
}

}  // namespace

// ---------------------------------------------------------------------------
// Observers

EffectUpdateObserver::EffectUpdateObserver() {
  // Creates the manager over the main storage if none exists yet, so an observer can be built
  // before anything else uses it.
  EffectManager::GetInstance(GetMainStorage())->AddObserver(this);
}

// A copy registers itself as a separate observer; nothing is copied from the source.
EffectUpdateObserver::EffectUpdateObserver(const EffectUpdateObserver &) {
  EffectManager::GetInstance(GetMainStorage())->AddObserver(this);
}

EffectUpdateObserver::~EffectUpdateObserver() {
  // Uses the existing instance only, so an observer destroyed after DestroyInstance does not
  // create a new manager.
  if (EffectManager *manager = EffectManager::GetExistingInstance()) manager->RemoveObserver(this);
}

void EffectUpdateManager::AddObserver(EffectUpdateObserver *observer) { observers.push_back(observer); }

void EffectUpdateManager::RemoveObserver(EffectUpdateObserver *observer) { observers.remove(observer); }

void EffectUpdateManager::NotifyObservers(std::weak_ptr<Effect> effect) {
  // An observer may unregister itself while being told; walk a copy.
  std::list<EffectUpdateObserver *> current = observers;
  for (EffectUpdateObserver *observer : current) observer->OnEffectsUpdated(effect);
}

// ---------------------------------------------------------------------------
// EffectFileEntry

EffectFileEntry::EffectFileEntry(Storage::IStorage *storage, CLuaMetaTextState *luaState,
                                 const std::string &path)
    : storage(storage), luaState(luaState), path(path) {}

// The whole file is kept in data so that GetEffect can build the effect later without reading
// storage again. It returns true even when the XML is damaged or names no effect, so such entries
// stay in the list.
bool EffectFileEntry::ReadHeader() {
  std::string bytes;
  if (!ReadStorageFile(storage, path, bytes)) {
    LogPrintf(GlobalLog, "Error: can't open effect file %s\n", path.c_str());
    return false;
  }
  data.swap(bytes);

  pugi::xml_document document;
  const pugi::xml_parse_result parsed =
      document.load_buffer(data.data(), data.size(), pugi::parse_default, pugi::encoding_auto);
  pugi::xml_node root = document.first_child();
  name = root.child("Name").child_value();
  if (!parsed)
    LogPrintf(GlobalLog, "Error: effect file %s is damaged (%s at byte %ld)\n", path.c_str(),
              parsed.description(), static_cast<long>(parsed.offset));
  if (name.empty())
    LogPrintf(GlobalLog, "Error: effect file %s names no effect: it is left out\n", path.c_str());
  conditionTextures.clear();
  for (pugi::xml_node texture : root.child("Condition").children("Texture"))
    conditionTextures.push_back(texture.child_value());
  // Dropping the built effect makes the next GetEffect rebuild it from the newly read bytes.
  effect.reset();
  return true;
}

// The effect is built once. Effect::Load is tried first and the plain XML parser second. On
// failure the empty effect is still kept and returned, so later calls do not try again until
// ReadHeader resets it.
std::weak_ptr<Effect> EffectFileEntry::GetEffect() {
  if (!effect) {
    effect = std::make_shared<Effect>();
    effect->GetMetaText().SetLuaState(luaState);
    effect->SetFileName(path);
    if (!effect->Load(data.data(), data.size()) && !ParsePlainEffect(path, data, effect.get()))
      LogPrintf(GlobalLog, "Error: effect file %s could not be loaded: its materials go without it\n",
                path.c_str());
  }
  return effect;
}

// Every requested texture must be among the condition textures and the counts must be equal, so
// {A, B} matches {B, A} and {A} does not match {A, B}; with a duplicate, {A, A} also matches {A,
// B}.
bool EffectFileEntry::MatchesTextures(const std::vector<std::string> &textures) const {
  for (const std::string &texture : textures)
    if (std::find(conditionTextures.begin(), conditionTextures.end(), texture) == conditionTextures.end())
      return false;
  return textures.size() == conditionTextures.size();
}

// ---------------------------------------------------------------------------
// EffectManager

EffectManager *EffectManager::GetInstance(Storage::IStorage *storage) {
  // The storage is used only by the call that creates the manager; later arguments are ignored.
  if (!g_pEffectManager) g_pEffectManager = std::make_unique<EffectManager>(storage);
  return g_pEffectManager.get();
}

EffectManager *EffectManager::GetExistingInstance() { return g_pEffectManager.get(); }

void EffectManager::DestroyInstance() { g_pEffectManager.reset(); }

EffectManager::EffectManager(Storage::IStorage *storage) : storage(storage) {
  SetLuaLibraryStorage(storage);
  AddLuaSearchPath("?.lua");
  AddLuaSearchPath("?");
  luaState.SetVariableTableName("Variable");
  luaState.RegisterLuaFunction(LuaMetaTextPrintToLog, "PrintToLog");
  luaState.RegisterLuaFunction(LuaMetaTextRequire, "require");
  luaState.RegisterLuaFunction(LuaMetaTextPrint, "print");
}

// Effects and entries are released while the storage is still set as the Lua library storage.
EffectManager::~EffectManager() {
  compiledEffects.clear();
  entries.clear();
  // Lua libraries must not be read through a storage the manager no longer vouches for.
  SetLuaLibraryStorage(nullptr);
}

// Files listed by the ".*\.xml" regular expression are added in listing order, and unreadable
// files are skipped. A modification time of 0 marks an entry as not on disk, and CheckUpdatedFiles
// never polls such entries.
void EffectManager::ScanEffectFiles() {
  scanned = true;
  std::vector<std::string> names;
  storage->List(".*\\.xml", &names);
  for (const std::string &path : names) {
    EffectFileEntry entry(storage, &luaState, path);
    if (!entry.ReadHeader()) continue;
    entry.modificationTime = storage->GetModificationTime(path);
    entry.onDisk = entry.modificationTime != 0;
    entries.push_back(std::move(entry));
  }
}

Effect *EffectManager::FindEffect(const std::vector<std::string> &textures, const std::string &pattern) {
  if (!scanned) ScanEffectFiles();
  CNamePattern expression;
  // The pattern is compiled on every call; an invalid pattern returns null before any entry is
  // looked at.
  if (!expression.Compile(pattern)) {
    LogPrintf(GlobalLog, "Error: invalid effect name template %s\n", pattern.c_str());
    return nullptr;
  }
  for (EffectFileEntry &entry : entries) {
    if (!expression.FullMatch(entry.name) || !entry.MatchesTextures(textures)) continue;
    // The lock's temporary is released at once; the pointer stays valid because the entry still
    // owns the effect, until ReadHeader resets it during an update.
    return entry.GetEffect().lock().get();
  }
  return nullptr;
}

Effect *EffectManager::GetEffect(const std::string &name) {
  if (!scanned) ScanEffectFiles();
  for (EffectFileEntry &entry : entries)
    if (entry.name == name) return entry.GetEffect().lock().get();
  return nullptr;
}

Effect *EffectManager::FindCompiledEffect(const std::string &fileName, const TCompiledEffectValues &values) {
  auto it = compiledEffects.find(std::make_pair(fileName, values));
  return it == compiledEffects.end() ? nullptr : it->second.get();
}

void EffectManager::AddCompiledEffect(const std::string &fileName, const TCompiledEffectValues &values,
                                      const Effect &effect) {
  // The effect is copied into the cache, replacing any earlier copy under the same file name and
  // values.
  compiledEffects[std::make_pair(fileName, values)] = std::make_unique<Effect>(effect);
}

void EffectManager::CheckUpdatedFiles() {
  std::vector<EffectFileEntry *> changed;
  for (EffectFileEntry &entry : entries) {
    if (!entry.onDisk) continue;
    int64_t time = storage->GetModificationTime(entry.path);
    // The stored time is updated before the file is reread, so a file that then fails to open
    // keeps its old effect and is retried only after its time changes again.
    if (time == entry.modificationTime) continue;
    entry.modificationTime = time;
    changed.push_back(&entry);
    LogPrintf(GlobalLog, "Update effect file: %s\n", entry.path.c_str());
  }
  if (changed.empty()) return;
  // Every compiled variant is dropped, so pointers returned earlier by FindCompiledEffect no
  // longer refer to cached effects.
  compiledEffects.clear();
  for (EffectFileEntry *entry : changed) {
    if (!entry->ReadHeader()) continue;
    // ReadHeader reset the entry's effect, so GetEffect builds a fresh one, and observers receive
    // a weak pointer to it.
    NotifyObservers(entry->GetEffect());
  }
}

// Builds an effect outside the entry list and the caches. Unlike GetEffect, it returns null when
// the file does not open or when both loaders fail.
std::shared_ptr<Effect> EffectManager::LoadEffectFile(const std::string &name) {
  auto effect = std::make_shared<Effect>();
  std::string bytes;
  if (!ReadStorageFile(storage, name, bytes)) {
    LogPrintf(GlobalLog, "Error: can't open effect file %s\n", name.c_str());
    return nullptr;
  }
  effect->GetMetaText().SetLuaState(&luaState);
  effect->SetFileName(name);
  if (!effect->Load(bytes.data(), bytes.size()) && !ParsePlainEffect(name, bytes, effect.get()))
    return nullptr;
  return effect;
}
