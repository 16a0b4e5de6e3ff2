#ifndef TZDS_TESTS_DATASET_RECORDERS_H_
#define TZDS_TESTS_DATASET_RECORDERS_H_

// Recording listeners and prompt for the data set tests.
//
//   Log log;                                    // shared, in call order
//   auto sink = std::make_shared<RecordingSink>(&log);          // "sink"
//   auto handler = std::make_shared<RecordingHandler>(&log);    // "event"
//   ds->AddDataSink(sink, 0);
//   uint32_t cookie; ds->Advise(handler, &cookie);
//   ... log == Log{"sink:OnRowPosChanged(3)", "event:OnRowPosChanged(3)"}
//
// Entry format: "<name>:<member>(<args>)", arguments joined by ", ":
//   integers in decimal, texts in double quotes ("NAME"), booleans as
//   true/false, an empty value as empty, other types as vt<N>.
//   Sinks log every DataSetNotify member, e.g. "sink:OnColumnChanged(2, 5)"
//   and "sink:CanRowPosChange(1)"; handlers log the event name from
//   EventName() (or "event<id>"), e.g. "event:OnColumnChanged(2, \"NAME\")".
// The name defaults to "sink" / "event"; give others to tell two apart.
//
// Answers:
//   RecordingSink::allowRowChange = false   makes CanRowPosChange veto.
//   RecordingHandler::canRowPosChange       optional bool result of that
//                                           event (unset: returns nothing).
//   RecordingHandler::onFilter              function row -> bool for
//                                           OnFilter (unset: returns nothing).
// Callbacks: `onNotify` (both classes) runs after the entry is logged, with
//   the entry text, so a test can call back into the data set mid-notification.
//
// RecordingPrompt records message boxes as "caption|style|text" in
// `messages` and answers `answer` (IDOK); ScopedPrompt installs one for a
// scope and restores the default prompt afterwards.
//
// The log pointer must outlive the recorders.  Everything is in
// tzds::testing; code inside namespace tzds names GoogleTest's namespace as
// ::testing.

#include <cstdint>
#include <cstdio>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "dataset/notify.h"
#include "platform/dispatch.h"
#include "platform/result.h"
#include "platform/text.h"
#include "platform/unknown.h"
#include "platform/user_prompt.h"
#include "platform/variant.h"

namespace tzds {
namespace testing {

using Log = std::vector<std::string>;

inline std::string FormatArg(const Variant& v) {
  switch (v.vt) {
    case VT_EMPTY: return "empty";
    case VT_I2: return std::to_string(v.iVal);
    case VT_I4: return std::to_string(v.lVal);
    case VT_I8: return std::to_string(v.llVal);
    case VT_BOOL: return v.boolVal ? "true" : "false";
    case VT_BSTR: return "\"" + v.bstrVal.ToUtf8() + "\"";
    case VT_R8: {
      char buf[64];
      std::snprintf(buf, sizeof buf, "%g", v.dblVal);
      return buf;
    }
    default: return "vt" + std::to_string(v.vt);
  }
}

inline std::string FormatArgs(const std::vector<Variant>& args) {
  std::string s;
  for (size_t i = 0; i < args.size(); ++i) {
    if (i) s += ", ";
    s += FormatArg(args[i]);
  }
  return s;
}

class RecordingSink : public DataSetNotify {
 public:
  explicit RecordingSink(Log* log, std::string name = "sink")
      : log_(log), name_(std::move(name)) {}

  bool allowRowChange = true;
  std::function<void(const std::string& entry)> onNotify;

  HRESULT OnLoadStarted() override { return Record("OnLoadStarted()"); }
  HRESULT OnLayoutChanged(int32_t n) override {
    return Record("OnLayoutChanged(" + std::to_string(n) + ")");
  }
  HRESULT OnLoadProcess(int32_t n) override {
    return Record("OnLoadProcess(" + std::to_string(n) + ")");
  }
  HRESULT OnLoadCompleted(int32_t n) override {
    return Record("OnLoadCompleted(" + std::to_string(n) + ")");
  }
  HRESULT CanRowPosChange(int32_t row, int16_t* change) override {
    if (!allowRowChange && change) *change = VARIANT_FALSE;
    return Record("CanRowPosChange(" + std::to_string(row) + ")");
  }
  HRESULT OnRowPosChanged(int32_t row) override {
    return Record("OnRowPosChanged(" + std::to_string(row) + ")");
  }
  HRESULT OnRowsetChanged() override { return Record("OnRowsetChanged()"); }
  HRESULT OnRowStatChanged(int32_t row) override {
    return Record("OnRowStatChanged(" + std::to_string(row) + ")");
  }
  HRESULT OnRowInserted(int32_t row) override {
    return Record("OnRowInserted(" + std::to_string(row) + ")");
  }
  HRESULT OnRowDeleted(int32_t row) override {
    return Record("OnRowDeleted(" + std::to_string(row) + ")");
  }
  HRESULT OnColumnChanged(int32_t row, int32_t col) override {
    return Record("OnColumnChanged(" + std::to_string(row) + ", " + std::to_string(col) +
                  ")");
  }

 private:
  HRESULT Record(const std::string& what) {
    std::string entry = name_ + ":" + what;
    log_->push_back(entry);
    if (onNotify) onNotify(entry);
    return S_OK;
  }
  Log* log_;
  std::string name_;
};

class RecordingHandler : public Dispatch {
 public:
  explicit RecordingHandler(Log* log, std::string name = "event")
      : log_(log), name_(std::move(name)) {}

  std::optional<bool> canRowPosChange;
  std::function<bool(int32_t row)> onFilter;
  std::function<void(const std::string& entry)> onNotify;
  // The kinds Invoke was called with (all should be DISPATCH_METHOD).
  std::vector<uint16_t> kinds;

  HRESULT GetIDOfName(TextRef, DISPID*) override { return DISP_E_UNKNOWNNAME; }
  HRESULT Invoke(DISPID id, uint16_t kind, const std::vector<Variant>& args,
                 Variant* result) override {
    kinds.push_back(kind);
    const char* n = EventName(id);
    std::string entry = name_ + ":" + (n ? n : "event" + std::to_string(id)) + "(" +
                        FormatArgs(args) + ")";
    log_->push_back(entry);
    if (result) {
      if (id == kEventCanRowPosChange && canRowPosChange)
        *result = Variant::Bool(*canRowPosChange);
      if (id == kEventFilter && onFilter && !args.empty() && args[0].vt == VT_I4)
        *result = Variant::Bool(onFilter(args[0].lVal));
    }
    if (onNotify) onNotify(entry);
    return S_OK;
  }

 private:
  Log* log_;
  std::string name_;
};

// An object that offers neither DataSetNotify nor Dispatch.
class PlainObject : public Unknown {};

class RecordingPrompt : public UserPrompt {
 public:
  std::vector<std::string> messages;  // "caption|style|text"
  int answer = IDOK;
  int Message(const Text& text, const Text& caption, int style) override {
    messages.push_back(caption.ToUtf8() + "|" + std::to_string(style) + "|" + text.ToUtf8());
    return answer;
  }
  Text OpenFile(const Text&, const Text&) override { return Text(); }
  Text SaveFile(const Text&, const Text&, const Text&) override { return Text(); }
};

// Installs a RecordingPrompt for its lifetime.
class ScopedPrompt {
 public:
  ScopedPrompt() : prompt_(std::make_shared<RecordingPrompt>()) { SetUserPrompt(prompt_); }
  ~ScopedPrompt() { SetUserPrompt(nullptr); }
  ScopedPrompt(const ScopedPrompt&) = delete;
  ScopedPrompt& operator=(const ScopedPrompt&) = delete;
  RecordingPrompt& operator*() { return *prompt_; }
  RecordingPrompt* operator->() { return prompt_.get(); }

 private:
  std::shared_ptr<RecordingPrompt> prompt_;
};

}  // namespace testing
}  // namespace tzds

#endif  // TZDS_TESTS_DATASET_RECORDERS_H_
