#include "service/NetSettings.h"

#include <algorithm>

namespace lorvex::service {

using namespace nettext;

namespace {

constexpr int kImageAttempts = 3;
constexpr uint16_t kImageWaitMs = 10000;
constexpr int kSmsAttempts = 3;
constexpr int kNtpAttempts = 2;
constexpr uint16_t kBlockWaitMs = 8000;
constexpr uint8_t kCodeRestart = 170;

// The line with its attempt number in place of %d.
std::string WithAttempt(std::string_view format, int attempt) {
  std::string s(format);
  if (auto at = s.find("%d"); at != std::string::npos) s.replace(at, 2, std::to_string(attempt));
  return s;
}

// A valid reply carrying the code and exactly the block's length.
bool BlockReply(const std::array<uint8_t, kFrameSlotSize>& r, uint8_t code, uint8_t l) {
  return ServiceReplyValid(r, code) && r[1] == l;
}

// The message pane of the exchange for the conversions.
class TExchangeLines final : public IServiceMessages {
 public:
  explicit TExchangeLines(TServiceExchange& exchange) : exchange_(exchange) {}
  void Message(std::string_view line) override { exchange_.Message(line); }

 private:
  TServiceExchange& exchange_;
};

}  // namespace

TNetSettings::TNetSettings(TServiceExchange& exchange, IProcedureProgress* bar)
    : exchange_(exchange), steps_(bar) {
  Reset();
}

void TNetSettings::Reset() {
  panelShown_ = false;
  smsSupported_ = false;
  main_.Clear();
  sms1_.Clear();
  sms2_.Clear();
  ntp_.server = kDefaultNtpServer;
}

bool TNetSettings::Aborted() const {
  return exchange_.State().ServiceAbort.load(std::memory_order_acquire);
}

void TNetSettings::AppendSmsError() { main_.text += kSmsError; }

TNetOutcome TNetSettings::Read() {
  exchange_.State().ServiceAbort.store(false, std::memory_order_release);
  steps_.Reset();
  main_.Clear();
  const auto request = BuildServiceFrame(kPlainService, netimage::kCodeRead);
  for (int attempt = 1; attempt <= kImageAttempts; ++attempt) {
    steps_.Advance();
    auto reply = exchange_.Request(request, netimage::kCodeRead, kImageWaitMs);
    if (Aborted()) return TNetOutcome::Aborted;
    if (!reply) {
      exchange_.Message(WithAttempt(kReadNoAnswer, attempt));
      main_.Set(kStatusReadError, true);
      continue;
    }
    const auto& r = *reply;
    if (!ServiceReplyValid(r)) {
      exchange_.Message(kReadBadForm);
      return TNetOutcome::BadForm;
    }
    if (r[3] != netimage::kCodeRead) {
      exchange_.Message(kReadRefused);
      main_.Set(kStatusRefused, true);
      return TNetOutcome::Refused;
    }
    // An image shorter than 110 bytes would fill the fields with whatever
    // the receive slot held after it.
    if (r[1] != netimage::kL) {
      exchange_.Message(kReadBadForm);
      return TNetOutcome::BadForm;
    }
    exchange_.Message(kRead);
    panelShown_ = true;
    std::copy_n(r.begin(), netimage::kSize, image_.Bytes().begin());
    net_ = FieldsFromImage(image_);
    lastReadMac_ = image_.Mac();
    main_.Set(kStatusRead, false);
    ReadSmsPart();
    return TNetOutcome::Done;
  }
  exchange_.Message(kTextAttemptsOver);
  return TNetOutcome::NoAnswer;
}

void TNetSettings::ReadSmsPart() {
  sms1_.Clear();
  sms2_.Clear();
  smsSupported_ = false;
  ntp_.ownBalance1 = ntp_.ownBalance2 = false;
  ntp_.balance1.clear();
  ntp_.balance2.clear();

  TServiceExchange::TVersionNumbers versions;
  switch (exchange_.QueryVersionNumbers(versions)) {
    case TServiceExchange::TVersionOutcome::Aborted: return;
    case TServiceExchange::TVersionOutcome::Failed:
      // The link-broken lines and ServiceAbort come with the query.
      sms1_.Set(kSmsStatusReadError, true);
      sms2_.Set(kTextTryAgain, true);
      AppendSmsError();
      return;
    case TServiceExchange::TVersionOutcome::Ok: break;
  }
  exchange_.State().ServiceAbort.store(false, std::memory_order_release);
  if (versions.j60 < kSmsMinJ60Version || versions.main < kSmsMinMainVersion) {
    exchange_.Message(kSmsOldFirmware1);
    exchange_.Message(kSmsOldFirmware2);
    sms1_.Set(kSmsOldFirmware1, true);
    sms2_.Set(kSmsOldFirmware2, true);
    AppendSmsError();
    return;
  }

  steps_.Reset();
  const auto request = BuildServiceFrame(kPlainCommand, smsblock::kCodeRead);
  for (int attempt = 1; attempt <= kSmsAttempts; ++attempt) {
    steps_.Advance();
    auto reply = exchange_.Request(request, smsblock::kCodeRead, kBlockWaitMs);
    if (Aborted()) return;
    if (!reply) {
      exchange_.Message(WithAttempt(kSmsReadNoAnswer, attempt));
      continue;
    }
    if (!BlockReply(*reply, smsblock::kCodeRead, smsblock::kL)) {
      exchange_.Message(kSmsReadBadForm);
      return;
    }
    exchange_.Message(kSmsRead);
    std::copy_n(reply->begin(), smsblock::kSize, smsBlock_.begin());
    sms_ = SmsFieldsFromBlock(smsBlock_);
    sms1_.Set(kStatusRead, false);
    smsSupported_ = true;
    ReadNtp();
    return;
  }
  exchange_.Message(kTextAttemptsOver);
  sms1_.Set(kStatusReadError, true);
}

void TNetSettings::ReadNtp() {
  steps_.Reset();
  const auto request = BuildServiceFrame(kPlainService, ntpblock::kCodeRead);
  for (int attempt = 1; attempt <= kNtpAttempts; ++attempt) {
    auto reply = exchange_.Request(request, ntpblock::kCodeRead, kBlockWaitMs);
    if (Aborted()) return;
    if (!reply) {
      exchange_.Message(WithAttempt(kNtpReadNoAnswer, attempt));
      continue;
    }
    const auto& r = *reply;
    if (BlockReply(r, ntpblock::kCodeRead, ntpblock::kLNotSupported)) {
      exchange_.Message(kNtpNotSupported);
      ntp_.server.clear();
      ntp_.region.clear();
      return;
    }
    // A reply shorter than the block would fill the fields from the bytes
    // after it; it is a malformed reply, not a block.
    if (!BlockReply(r, ntpblock::kCodeRead, ntpblock::kL)) {
      exchange_.Message(kNtpReadBadForm);
      return;
    }
    exchange_.Message(kNtpRead);
    std::copy_n(r.begin(), ntpblock::kSize, ntpBlock_.begin());
    ntp_ = NtpFieldsFromBlock(ntpBlock_);
    return;
  }
  exchange_.Message(kTextAttemptsOver);
}

TNetOutcome TNetSettings::Write(bool writeMac, const TConfirm& confirm) {
  steps_.Reset();
  main_.Clear();
  if (sms_.autonomous && !(confirm && confirm(kConfirmCaption, kConfirmAutonomous)))
    return TNetOutcome::Cancelled;
  TExchangeLines lines(exchange_);
  FieldsToImage(net_, image_, lines);
  image_.SetHeader(writeMac ? netimage::kCodeWriteMac : netimage::kCodeWrite);
  image_.SetCheck();

  for (int attempt = 1; attempt <= kImageAttempts; ++attempt) {
    steps_.Advance();
    auto reply = exchange_.Request(image_.Bytes(), netimage::kCodeWrite, kImageWaitMs);
    if (Aborted()) return TNetOutcome::Aborted;
    if (!reply) {
      exchange_.Message(WithAttempt(kWriteNoAnswer, attempt));
      main_.Set(kStatusWriteError, true);
      continue;
    }
    const auto& r = *reply;
    if (!ServiceReplyValid(r)) {
      exchange_.Message(kWriteBadForm);
      return TNetOutcome::BadForm;
    }
    if (r[3] != netimage::kCodeWrite) {
      exchange_.Message(kWriteRefused);
      main_.Set(kStatusRefused, true);
      return TNetOutcome::Refused;
    }
    exchange_.Message(kWritten);
    main_.Set(kStatusWritten, false);
    // A failed SMS step leaves the image written.
    if (smsSupported_) WriteSms();
    return TNetOutcome::Done;
  }
  exchange_.Message(kTextAttemptsOver);
  return TNetOutcome::NoAnswer;
}

void TNetSettings::WriteSms() {
  sms1_.Clear();
  sms2_.Clear();
  steps_.Reset();
  smsBlock_ = SmsBlockFromFields(sms_);
  for (int attempt = 1; attempt <= kSmsAttempts; ++attempt) {
    steps_.Advance();
    auto reply = exchange_.Request(smsBlock_, smsblock::kCodeWrite, kBlockWaitMs);
    if (Aborted()) return;
    if (!reply) {
      exchange_.Message(WithAttempt(kSmsWriteNoAnswer, attempt));
      continue;
    }
    if (!ServiceReplyValid(*reply, smsblock::kCodeWrite)) {
      exchange_.Message(kSmsWriteBadForm);
      return;
    }
    exchange_.Message(kSmsWritten);
    sms1_.Set(kStatusWritten, false);
    WriteNtp();
    return;
  }
  exchange_.Message(kTextAttemptsOver);
  sms1_.Set(kStatusWriteError, true);
  AppendSmsError();
}

void TNetSettings::WriteNtp() {
  steps_.Reset();
  ntpBlock_ = NtpBlockFromFields(ntp_);
  for (int attempt = 1; attempt <= kNtpAttempts; ++attempt) {
    auto reply = exchange_.Request(ntpBlock_, ntpblock::kCodeWrite, kBlockWaitMs);
    if (Aborted()) return;
    if (!reply) {
      exchange_.Message(WithAttempt(kNtpWriteNoAnswer, attempt));
      continue;
    }
    if (!ServiceReplyValid(*reply, ntpblock::kCodeWrite)) {
      exchange_.Message(kNtpWriteBadForm);
      return;
    }
    exchange_.Message(kNtpWritten);
    return;
  }
  exchange_.Message(kTextAttemptsOver);
}

void TNetSettings::Restart() {
  exchange_.State().ServiceAbort.store(false, std::memory_order_release);
  steps_.Reset();
  const auto request = BuildServiceFrame(kPlainService, kCodeRestart);
  for (int i = 0; i < 3; ++i) {
    steps_.Advance();
    exchange_.SendToRecordedDevice(request);
    exchange_.Pause(1);
  }
  exchange_.Message(kRestarted);
}

void TNetSettings::LoadImage(const TNetImage& fromFile) {
  const TMac mac = image_.Mac();
  image_ = fromFile;
  image_.SetMac(mac);
  net_ = FieldsFromImage(image_);
  panelShown_ = true;
}

TNetImage TNetSettings::ImageForFile() {
  TExchangeLines lines(exchange_);
  FieldsToImage(net_, image_, lines);
  image_.SetHeader(netimage::kCodeWrite);
  return image_;
}

}  // namespace lorvex::service
