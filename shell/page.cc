#include "shell/page.h"

#include <cstddef>
#include <string>
#include <utility>

#include "engine/value_text.h"
#include "platform/url.h"
#include "shell/class_factory.h"

namespace tzds {
namespace shell {

namespace {

bool IsAsciiLetter(char16_t c) { return (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z'); }

// A URL scheme and its colon open the address: a letter, then letters,
// digits, "+", "-" or ".".
bool HasScheme(std::u16string_view s) {
  if (s.empty() || !IsAsciiLetter(s[0])) return false;
  for (size_t i = 1; i < s.size(); ++i) {
    char16_t c = s[i];
    if (c == u':') return true;
    if (!IsAsciiLetter(c) && !(c >= u'0' && c <= u'9') && c != u'+' && c != u'-' && c != u'.')
      return false;
  }
  return false;
}

}  // namespace

struct PageState {
  struct Element {
    Text id;
    std::shared_ptr<Unknown> object;
  };

  Text address;  // null when the page has none
  int codePage = 0;
  bool html = true;
  bool userMode = true;
  std::vector<Element> elements;  // in placement order

  // The answers of the page as a site.
  Text PageAddress() const { return html ? address : Text(); }
  int PageCodePage() const { return html ? codePage : 0; }
  std::shared_ptr<Unknown> ElementById(TextRef id) const { return html ? Find(id) : nullptr; }

  // The place of element `id`, or -1; an empty id names no element.
  ptrdiff_t IndexOf(TextRef id) const {
    if (id.empty()) return -1;
    for (size_t i = 0; i < elements.size(); ++i)
      if (CompareNameNoCase(elements[i].id, id) == 0) return static_cast<ptrdiff_t>(i);
    return -1;
  }

  std::shared_ptr<Unknown> Find(TextRef id) const {
    ptrdiff_t i = IndexOf(id);
    return i < 0 ? nullptr : elements[i].object;
  }

  std::vector<std::shared_ptr<Unknown>> Objects() const {
    std::vector<std::shared_ptr<Unknown>> out;
    out.reserve(elements.size());
    for (const Element& e : elements) out.push_back(e.object);
    return out;
  }

  Text Resolve(TextRef reference) const {
    if (PageAddress().IsNull() || reference.empty() || HasScheme(reference.view()) ||
        reference.view().find(u'\0') != std::u16string_view::npos)
      return reference.ToText();
    std::optional<std::string> resolved =
        ResolveUrl(address.ToUtf8(), Utf16ToUtf8(reference.view()));
    return resolved ? Text::FromUtf8(*resolved) : reference.ToText();
  }
};

namespace {

// The site of one data set created by a page: the page's answers, with the
// data set's own display name.  Without the page it answers as a
// standalone site.
class ElementSite : public HostSite {
 public:
  ElementSite(std::weak_ptr<PageState> page, Text id)
      : page_(std::move(page)), alone_(0, std::move(id)) {}

  bool UserMode() override {
    auto p = page_.lock();
    return p ? p->userMode : alone_.UserMode();
  }
  int AmbientCodePage() override {
    auto p = page_.lock();
    return p ? p->codePage : alone_.AmbientCodePage();
  }
  Text DisplayName() override { return alone_.DisplayName(); }
  bool IsHtmlDocument() override {
    auto p = page_.lock();
    return p ? p->html : alone_.IsHtmlDocument();
  }
  Text PageAddress() override {
    auto p = page_.lock();
    return p ? p->PageAddress() : alone_.PageAddress();
  }
  int PageCodePage() override {
    auto p = page_.lock();
    return p ? p->PageCodePage() : alone_.PageCodePage();
  }
  std::shared_ptr<Unknown> ElementById(TextRef id) override {
    auto p = page_.lock();
    return p ? p->ElementById(id) : alone_.ElementById(id);
  }
  std::shared_ptr<Unknown> ItemByName(TextRef name) override {
    auto p = page_.lock();
    return p ? p->Find(name) : alone_.ItemByName(name);
  }
  std::vector<std::shared_ptr<Unknown>> Objects() override {
    auto p = page_.lock();
    return p ? p->Objects() : alone_.Objects();
  }
  Text ResolveAddress(TextRef address) override {
    auto p = page_.lock();
    return p ? p->Resolve(address) : alone_.ResolveAddress(address);
  }

 private:
  std::weak_ptr<PageState> page_;
  StandaloneSite alone_;
};

}  // namespace

Page::Page(Text address, int codePage, bool html, bool userMode)
    : state_(std::make_shared<PageState>()) {
  if (!address.empty()) state_->address = std::move(address);
  state_->codePage = codePage;
  state_->html = html;
  state_->userMode = userMode;
}

Page::~Page() = default;

std::shared_ptr<DataSet> Page::CreateDataSet(TextRef id) {
  auto site = std::make_shared<ElementSite>(state_, id.IsNull() ? Text(u"") : id.ToText());
  std::shared_ptr<DataSet> ds = CreateObject(kVersionIndependentProgId, std::move(site));
  if (ds) AddElement(id, ds);
  return ds;
}

// An element taken off the page is released only once the element list is
// consistent again, since its destruction may call back into the page.
void Page::AddElement(TextRef id, std::shared_ptr<Unknown> object) {
  if (!object) return;
  ptrdiff_t i = state_->IndexOf(id);
  if (i >= 0) {
    state_->elements[i].object.swap(object);  // `object` now holds the old one
    return;
  }
  state_->elements.push_back({id.IsNull() ? Text(u"") : id.ToText(), std::move(object)});
}

void Page::RemoveElement(TextRef id) {
  ptrdiff_t i = state_->IndexOf(id);
  if (i < 0) return;
  std::shared_ptr<Unknown> removed = std::move(state_->elements[i].object);
  state_->elements.erase(state_->elements.begin() + i);
}

bool Page::UserMode() { return state_->userMode; }
int Page::AmbientCodePage() { return state_->codePage; }
Text Page::DisplayName() { return Text(); }
bool Page::IsHtmlDocument() { return state_->html; }
Text Page::PageAddress() { return state_->PageAddress(); }
int Page::PageCodePage() { return state_->PageCodePage(); }
std::shared_ptr<Unknown> Page::ElementById(TextRef id) { return state_->ElementById(id); }
std::shared_ptr<Unknown> Page::ItemByName(TextRef name) { return state_->Find(name); }
std::vector<std::shared_ptr<Unknown>> Page::Objects() { return state_->Objects(); }
Text Page::ResolveAddress(TextRef address) { return state_->Resolve(address); }

}  // namespace shell
}  // namespace tzds
