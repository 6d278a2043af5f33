#pragma once
// The movie host's seven operations (MovieView implements them over the web engine). Every call is
// made on the GUI thread and returns at once; calls made while a new movie is still loading are
// delivered to it, in order, once it has loaded.
#include <QString>

namespace pelutiko {

class MovieHost {
 public:
  virtual ~MovieHost() = default;
  // Loads the movie at this file path; the host's copy of variables and frame starts afresh.
  virtual void SetMovie(const QString& path) = 0;
  // The movie's current frame, from the host's copy (0 for a fresh movie).
  virtual int32_t FrameNum() = 0;
  virtual void Play() = 0;
  virtual void GotoFrame(int32_t frame) = 0;
  virtual void SetVariable(const QString& name, const QString& value) = 0;
  // The movie variable's value from the host's copy; empty when the movie never set it.
  virtual QString GetVariable(const QString& name) = 0;
  // Sends one request text (a MovieCall); the reply is always empty and nobody reads it.
  virtual QString CallFunction(const QString& request) = 0;
  // Gives the movie the keyboard focus (after every change of movie).
  virtual void TakeFocus() = 0;
};

}  // namespace pelutiko
