// Fakes for the account branches' seams: they record what the branches do.
#pragma once

#include <deque>
#include <map>
#include <string>
#include <vector>

#include "account/account_client.h"

namespace pelutiko {

// Lets AccountClient run without a movie, message boxes, stored settings or a network. A test
// fills in the inputs first (variables, answers, values, next), runs a branch, and then compares
// the recorded lists, which keep the order of the calls.
struct FakeMovie : AccountMovie {
  std::map<std::string, std::string> variables;
  std::vector<std::string> calls;              // "login", "loginok"
  std::vector<std::string> signedInAtLoginOk;  // "signedIn" as the movie saw it at each "loginok"

  std::string GetVariable(const std::string& name) override { return variables[name]; }
  void SetVariable(const std::string& name, const std::string& value) override { variables[name] = value; }
  void CallLogin() override { calls.push_back("login"); }
  void CallLoginOk() override {
    calls.push_back("loginok");
    // Copied at the moment of the call, as the branch may change the variable later. count() looks
    // without creating an entry, which operator[] would do.
    signedInAtLoginOk.push_back(variables.count("signedIn") ? variables["signedIn"] : "(not set)");
  }
};

struct FakeMessages : AccountMessages {
  std::vector<std::string> shown;
  std::deque<bool> answers;  // for AskOkCancel, in order

  void ShowMessage(const std::string& text) override { shown.push_back(text); }
  bool AskOkCancel(const std::string& text) override {
    shown.push_back(text);
    // With no answer left the question counts as cancelled.
    const bool answer = answers.empty() ? false : answers.front();
    if (!answers.empty()) answers.pop_front();
    return answer;
  }
};

struct FakeSettings : AccountSettings {
  std::map<std::string, std::string> values;
  std::vector<std::string> storedDigests;

  std::string ReadSetting(const std::string& name) override {
    // find() leaves no empty entry behind, so tests can compare `values` as a record of writes.
    const auto it = values.find(name);
    return it == values.end() ? std::string() : it->second;
  }
  void WriteSetting(const std::string& name, const std::string& value) override { values[name] = value; }
  void StorePasswordDigest(const std::string& digest) override { storedDigests.push_back(digest); }
};

struct FakeHttp : HttpGet {
  std::vector<std::string> urls;
  // Given for every request until a test changes it; by default a success with an empty body.
  HttpReply next{true, ""};

  HttpReply Get(const std::string& url) override {
    urls.push_back(url);
    return next;
  }
};

}  // namespace pelutiko
