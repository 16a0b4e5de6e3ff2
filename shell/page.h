#ifndef TZDS_SHELL_PAGE_H_
#define TZDS_SHELL_PAGE_H_

// Page is the HTML-document host: a container with an address, a declared
// code page, the ambient user mode, and the objects placed on it as
// elements with ids (data sets and companion components).
//
// The page holds its elements.  Each data set it creates gets a site of its
// own that answers for the page (so that its display name is its own id)
// and refers to the page weakly: a data set that outlives the page keeps
// working and then answers as a standalone site, with its id as display
// name.  A Page may live anywhere (on the stack, in a shared_ptr); it is
// used on the thread of the objects it hosts.
//
// Ids are compared ignoring ASCII case, as the page's element collection
// compares them; ElementById and ItemByName use the same lookup.  An element placed with
// an empty id is enumerated but never found by id.
//
// With html false the page is a plain container: no address, no declared
// code page, no elements by id (items by name and the object list stay),
// addresses stay as given.

#include <memory>
#include <vector>

#include "dataset/data_set.h"
#include "platform/host_site.h"
#include "platform/text.h"
#include "platform/unknown.h"

namespace tzds {
namespace shell {

struct PageState;

class Page : public HostSite {
 public:
  // An empty or null address means the page has none.  codePage is both
  // the ambient code page and the page's declared one.
  Page(Text address, int codePage, bool html = true, bool userMode = true);
  ~Page() override;
  Page(const Page&) = delete;
  Page& operator=(const Page&) = delete;

  // Creates a data set through the class factory, sites it on this page
  // with `id` as display name and places it as element `id`.  Parameters of
  // the object are loaded afterwards (LoadProperties), as a page does once
  // the object is sited.
  std::shared_ptr<DataSet> CreateDataSet(TextRef id);
  // Places `object` as element `id`; an element of the same id is replaced
  // in its place in the placement order.  A null object is not placed.
  void AddElement(TextRef id, std::shared_ptr<Unknown> object);
  // Takes the element `id` off the page; nothing when there is none.
  void RemoveElement(TextRef id);

  // The page as a site (its own display name is null).
  bool UserMode() override;
  int AmbientCodePage() override;
  Text DisplayName() override;
  bool IsHtmlDocument() override;
  Text PageAddress() override;
  int PageCodePage() override;
  std::shared_ptr<Unknown> ElementById(TextRef id) override;
  std::shared_ptr<Unknown> ItemByName(TextRef name) override;
  std::vector<std::shared_ptr<Unknown>> Objects() override;
  // A relative address (one without a scheme, "data/x.txt", "/abs",
  // "../up", "?q", "//host/p") is resolved against the page address by the
  // rules of URL references; an absolute one, an empty one, and every
  // address on a page without an address stay as given, as does one that
  // does not resolve.
  Text ResolveAddress(TextRef address) override;

 private:
  std::shared_ptr<PageState> state_;
};

}  // namespace shell
}  // namespace tzds

#endif  // TZDS_SHELL_PAGE_H_
