#ifndef TZDS_PLATFORM_USER_PROMPT_H_
#define TZDS_PLATFORM_USER_PROMPT_H_

// UserPrompt stands in for message boxes and file dialogs.  One prompt is
// installed per process; the default is headless: a message writes
// "caption: text" to stderr and answers OK, and dialogs are cancelled.
// Prompts are called on the data set's thread.

#include <memory>

#include "platform/text.h"

namespace tzds {

// Message box styles and answers, with the platform's numbers.
constexpr int MB_OK = 0x0;
constexpr int MB_OKCANCEL = 0x1;
constexpr int MB_YESNO = 0x4;
constexpr int MB_ICONERROR = 0x10;
constexpr int MB_ICONWARNING = 0x30;
constexpr int MB_ICONINFORMATION = 0x40;
constexpr int IDOK = 1;
constexpr int IDCANCEL = 2;
constexpr int IDYES = 6;
constexpr int IDNO = 7;

class UserPrompt {
 public:
  virtual ~UserPrompt() = default;
  // Shows a modal message; returns the button pressed (IDOK, ...).
  virtual int Message(const Text& text, const Text& caption, int style) = 0;
  // Asks for a file to open or save; a null Text means cancelled.  `filter`
  // is the dialog's filter text, `initial` a proposed name.
  virtual Text OpenFile(const Text& title, const Text& filter) = 0;
  virtual Text SaveFile(const Text& title, const Text& filter,
                        const Text& initial) = 0;
};

// The installed prompt (never null).  Installing null restores the default.
std::shared_ptr<UserPrompt> CurrentUserPrompt();
void SetUserPrompt(std::shared_ptr<UserPrompt> prompt);

}  // namespace tzds

#endif  // TZDS_PLATFORM_USER_PROMPT_H_
