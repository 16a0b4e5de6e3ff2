#ifndef TZDS_EXCHANGE_PAGE_CONTENT_H_
#define TZDS_EXCHANGE_PAGE_CONTENT_H_

// PageContentLookup finds the page components whose content the change-set
// writers embed in url values: on an HTML document the element with that
// id (the page compares ids ignoring ASCII case, as CompareNameNoCase
// does), in any other container the container's item of that name.  The
// object found counts only when it offers ContentComponent (asked of its
// Unknown, as every companion interface is); otherwise the name is no
// component and the writers read it as a file.
//
// The lookup only finds; the writers decide which names are looked up
// (plain names other than the control's own) and call the content
// methods.  The site must outlive the lookup; it is used on the data set's
// thread while a writer runs.

#include <memory>

#include "engine/store.h"
#include "platform/host_site.h"
#include "platform/text.h"

namespace tzds {

class PageContentLookup : public ComponentLookup {
 public:
  explicit PageContentLookup(HostSite& site) : site_(site) {}

  std::shared_ptr<ContentComponent> FindContentComponent(TextRef name) override;

 private:
  HostSite& site_;
};

}  // namespace tzds

#endif  // TZDS_EXCHANGE_PAGE_CONTENT_H_
