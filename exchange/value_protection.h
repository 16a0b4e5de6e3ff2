#ifndef TZDS_EXCHANGE_VALUE_PROTECTION_H_
#define TZDS_EXCHANGE_VALUE_PROTECTION_H_

// The value protection companion of a page and the data set's link to it.
//
// The companion offers two interfaces: ProtectionAttach (its identifier,
// Attach and Detach of a link) and ProtectionValues (Ready, and the four
// transformations, each with mode 2).  Integers reach it as their
// little-endian bytes (the row image's order), byte texts with their
// terminator counted; Unprotect must give back exactly what Protect got.
//
// SecurityLink finds the companion named by SecurityID: on an HTML page
// the first element with that id (ignoring case) that offers the attach
// interface, else the container's item of that name, else the first
// embedded object offering it whose identifier equals the id (ignoring
// case).  It attaches itself, keeps the value interface and asks Ready
// once; a companion that is missing or not ready shows "Failed to init
// KeltoSecurity !" (caption "KeltoDataset").
//
// LinkedProtector and LinkedUnprotector put the link to work for the row
// buffer writer (columns listed in EncodeColumns) and the bulk load.  With
// data character sets 1200 and 65001 texts go through the wide forms and
// a protected wide text is stored behind a leading 0xFF byte.  A value the
// companion refuses (negative result) fails the write: the clear value is
// never handed out instead.
//
// Everything runs on the data set's thread.  The link asks `site` for the
// data set's current site at each lookup (a container may give the data
// set another site after the link was made); `site` and what it answers
// must outlive the link, the link the protector and unprotector.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "exchange/binary_rows_writer.h"
#include "exchange/row_block_load.h"
#include "platform/host_site.h"
#include "platform/result.h"
#include "platform/text.h"
#include "platform/unknown.h"

namespace tzds {

constexpr int32_t kProtectionMode = 2;

class ProtectionValues : public virtual Unknown {
 public:
  virtual HRESULT Ready(int16_t* flag) = 0;  // -1: ready
  virtual HRESULT Protect(std::string_view data, int32_t count, std::string* out,
                          int32_t mode) = 0;
  virtual HRESULT Unprotect(std::string_view data, int32_t count, std::string* out,
                            int32_t mode) = 0;
  virtual HRESULT ProtectWide(std::u16string_view text, int32_t count, std::u16string* out,
                              int32_t mode) = 0;
  virtual HRESULT UnprotectWide(std::u16string_view text, int32_t count, std::u16string* out,
                                int32_t mode) = 0;
};

class ProtectionAttach : public virtual Unknown {
 public:
  virtual Text Identifier() = 0;
  virtual HRESULT Attach(const std::shared_ptr<Unknown>& link) = 0;
  virtual HRESULT Detach(const std::shared_ptr<Unknown>& link) = 0;
};

constexpr char16_t kSecurityInitFailedText[] = u"Failed to init KeltoSecurity !";
constexpr char16_t kSecurityCaption[] = u"KeltoDataset";

class SecurityLink : public Unknown, public std::enable_shared_from_this<SecurityLink> {
 public:
  explicit SecurityLink(std::function<HostSite&()> site) : site_(std::move(site)) {}
  ~SecurityLink() override;

  // Links the companion of `id` (detaching from the one before); returns
  // the Attach result (S_OK when none was found).
  HRESULT Link(TextRef id);
  bool ready() const { return ready_ == -1; }
  ProtectionValues* values() const { return values_.get(); }

 private:
  std::shared_ptr<ProtectionAttach> Find(TextRef id);
  void Unlink();

  std::function<HostSite&()> site_;
  std::shared_ptr<ProtectionAttach> attach_;
  std::shared_ptr<ProtectionValues> values_;
  int16_t ready_ = 0;
};

class LinkedProtector : public ValueProtector {
 public:
  // `columns`: the names listed in EncodeColumns (exact comparison).
  LinkedProtector(ProtectionValues& values, std::vector<std::u16string> columns,
                  int dataCharset, int hostCodePage)
      : values_(values), columns_(std::move(columns)), dataCharset_(dataCharset),
        hostCodePage_(hostCodePage) {}
  bool Covers(const ColumnInfo& column) override;
  bool Protect(const ClearValue& value, std::string* stored) override;

 private:
  ProtectionValues& values_;
  std::vector<std::u16string> columns_;
  int dataCharset_;
  int hostCodePage_;
};

class LinkedUnprotector : public ValueUnprotector {
 public:
  LinkedUnprotector(ProtectionValues& values, int hostCodePage)
      : values_(values), hostCodePage_(hostCodePage) {}
  bool Unprotect(const RowBufferColumn& column, std::string_view cell, int dataCharset,
                 Variant* out) override;

 private:
  ProtectionValues& values_;
  int hostCodePage_;
};

}  // namespace tzds

#endif  // TZDS_EXCHANGE_VALUE_PROTECTION_H_
