#pragma once
// The commands of the page where a parent makes, shares and opens units of their own (family/),
// beside the design's commands: their names all start with "family". MovieDispatcher hands every
// such command here when a handler is set.
#include <QString>

namespace pelutiko {

class FamilyCommands {
 public:
  virtual ~FamilyCommands() = default;
  // Carries out `command` ("familyList", "familySave", ...); unknown names are ignored.
  virtual void OnFamilyCommand(const QString& command, const QString& argument) = 0;
};

}  // namespace pelutiko
