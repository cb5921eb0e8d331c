// The version of the programs: the project's, and the commit they were built from.
#pragma once

#include <string>

const char* ProjectVersion();
// The commit's short hash ("-dirty" after it when tracked files had changes), or empty when
// the sources were no git checkout.
const char* BuildCommit();

// "program 0.1.0 (commit 0123456789ab)", or without the commit when there is none.
inline std::string VersionText(const std::string& program) {
  std::string text = program + " " + ProjectVersion();
  if (BuildCommit()[0] != '\0') text += std::string(" (commit ") + BuildCommit() + ")";
  return text;
}
