#include "shell/class_factory.h"

#include <cstdio>
#include <new>

#include "engine/value_text.h"
#include "exchange/load_session.h"

namespace tzds {
namespace shell {

namespace {

bool NamesTheClass(TextRef progId) {
  if (progId.IsNull()) return false;
  return CompareNameNoCase(progId, kProgId) == 0 ||
         CompareNameNoCase(progId, kVersionIndependentProgId) == 0;
}

}  // namespace

std::shared_ptr<DataSet> CreateObject(TextRef progId) {
  return CreateObject(progId, nullptr);
}

std::shared_ptr<DataSet> CreateObject(TextRef progId, std::shared_ptr<HostSite> site) {
  if (!NamesTheClass(progId)) return nullptr;
  std::shared_ptr<DataSet> ds;
  try {
    ds = std::make_shared<DataSet>();
  } catch (const std::bad_alloc&) {
    return nullptr;
  }
  if (site) ds->SetHostSite(std::move(site));
  ds->SetLoader(std::make_unique<LoadSession>(*ds));
  return ds;
}

std::string GuidText(const Guid& g) {
  char buf[40];
  std::snprintf(buf, sizeof buf, "{%08X-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X}",
                static_cast<unsigned>(g.Data1), g.Data2, g.Data3, g.Data4[0], g.Data4[1],
                g.Data4[2], g.Data4[3], g.Data4[4], g.Data4[5], g.Data4[6], g.Data4[7]);
  return buf;
}

}  // namespace shell
}  // namespace tzds
