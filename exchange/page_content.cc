#include "exchange/page_content.h"

#include "platform/unknown.h"

namespace tzds {

std::shared_ptr<ContentComponent> PageContentLookup::FindContentComponent(TextRef name) {
  if (name.empty()) return nullptr;
  std::shared_ptr<Unknown> object =
      site_.IsHtmlDocument() ? site_.ElementById(name) : site_.ItemByName(name);
  return QueryInterface<ContentComponent>(object);
}

}  // namespace tzds
