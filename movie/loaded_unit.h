#pragma once
// Whether the speech engine holds a unit (`engineLoaded`). Course navigation loads and closes
// units; the answer cycle scores a finished playback only while one is loaded.
namespace pelutiko {

class LoadedUnit {
 public:
  virtual ~LoadedUnit() = default;
  virtual bool EngineLoaded() const = 0;
};

}  // namespace pelutiko
