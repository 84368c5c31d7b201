#pragma once
// The process-wide registry of effect files: each "*.xml" file of the storage
// is known by its header (Name and the required textures) and its Effect is
// built on first demand. Also owns the Lua state of all meta effects and the
// cache of compiled meta effects.
#include <cstdint>
#include <list>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "Engine/Graphics/Effect.h"
#include "Engine/Graphics/LuaMetaText.h"

namespace Storage {
class IStorage;
}  // namespace Storage

class EffectUpdateObserver {
 public:
  // Registers with the manager of the main storage.
  EffectUpdateObserver();
  EffectUpdateObserver(const EffectUpdateObserver &other);
  EffectUpdateObserver &operator=(const EffectUpdateObserver &) { return *this; }
  // Unregisters; does nothing once the manager has been destroyed.
  virtual ~EffectUpdateObserver();
  virtual void OnEffectsUpdated(std::weak_ptr<Effect> effect) = 0;
};

class EffectUpdateManager {
 public:
  virtual void AddObserver(EffectUpdateObserver *observer);
  // Removes every occurrence.
  virtual void RemoveObserver(EffectUpdateObserver *observer);
  virtual void NotifyObservers(std::weak_ptr<Effect> effect);

 protected:
  ~EffectUpdateManager() = default;
  std::list<EffectUpdateObserver *> observers;
};

class EffectFileEntry {
 public:
  EffectFileEntry(Storage::IStorage *storage, CLuaMetaTextState *luaState, const std::string &path);

  // Reads the file into memory (the file is closed again) and takes Name and
  // the Condition textures from it; drops the built Effect. False, with a log
  // line, when the file does not open; the entry is then left unchanged.
  bool ReadHeader();
  // The entry's Effect, built from the bytes of the last header read.
  std::weak_ptr<Effect> GetEffect();

  const std::string &GetName() const { return name; }
  const std::string &GetPath() const { return path; }
  const std::vector<std::string> &GetConditionTextures() const { return conditionTextures; }
  bool MatchesTextures(const std::vector<std::string> &textures) const;

 private:
  friend class EffectManager;

  Storage::IStorage *storage;
  CLuaMetaTextState *luaState;
  std::string path;
  std::string data;
  std::string name;
  std::vector<std::string> conditionTextures;
  std::shared_ptr<Effect> effect;
  int64_t modificationTime = 0;
  bool onDisk = false;
};

// The values a meta effect was compiled with.
typedef std::map<std::string, int32_t> TCompiledEffectValues;

class EffectManager : public EffectUpdateManager {
 public:
  static EffectManager *GetInstance(Storage::IStorage *storage);
  // The instance if one exists; never creates one.
  static EffectManager *GetExistingInstance();
  static void DestroyInstance();

  explicit EffectManager(Storage::IStorage *storage);
  ~EffectManager();
  EffectManager(const EffectManager &) = delete;
  EffectManager &operator=(const EffectManager &) = delete;

  // The first effect whose whole Name matches pattern (ECMAScript,
  // case-sensitive) and whose Condition textures are exactly textures, in any
  // order. Null when none fits or the pattern is not a valid expression.
  Effect *FindEffect(const std::vector<std::string> &textures, const std::string &pattern);
  // The first effect whose Name equals name.
  Effect *GetEffect(const std::string &name);

  Effect *FindCompiledEffect(const std::string &fileName, const TCompiledEffectValues &values);
  void AddCompiledEffect(const std::string &fileName, const TCompiledEffectValues &values,
                         const Effect &effect);

  // Reads again every file whose modification time changed and tells the
  // observers about each rebuilt effect.
  void CheckUpdatedFiles();
  // A new Effect straight from a storage file, outside the registry; empty
  // when the file does not open or a plain effect fails to parse.
  std::shared_ptr<Effect> LoadEffectFile(const std::string &name);

  CLuaMetaTextState &GetLuaState() { return luaState; }
  size_t GetEntryCount() const { return entries.size(); }
  const EffectFileEntry &GetEntry(size_t index) const { return entries[index]; }

 private:
  void ScanEffectFiles();

  std::vector<EffectFileEntry> entries;
  bool scanned = false;
  Storage::IStorage *storage;
  CLuaMetaTextState luaState;
  std::map<std::pair<std::string, TCompiledEffectValues>, std::unique_ptr<Effect>> compiledEffects;
};
