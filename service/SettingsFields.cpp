#include "service/SettingsFields.h"

#include <functional>

namespace lorvex::service {
namespace {

struct TFieldRef {
  const char* name;
  std::function<std::string*(TNetSettings&)> text;
  std::function<bool*(TNetSettings&)> flag;
  bool sms = false;  // belongs to the SMS or NTP block
};

#define TEXT(n, expr) TFieldRef{n, [](TNetSettings& s) { return &(expr); }, nullptr, false}
#define FLAG(n, expr) TFieldRef{n, nullptr, [](TNetSettings& s) { return &(expr); }, false}
#define SMS_TEXT(n, expr) TFieldRef{n, [](TNetSettings& s) { return &(expr); }, nullptr, true}
#define SMS_FLAG(n, expr) TFieldRef{n, nullptr, [](TNetSettings& s) { return &(expr); }, true}

const std::vector<TFieldRef>& Table() {
  static const std::vector<TFieldRef> table = {
      TEXT("deviceIp", s.Fields().deviceIp),
      TEXT("mask", s.Fields().mask),
      TEXT("gateway", s.Fields().gateway),
      TEXT("dns1", s.Fields().dns1),
      TEXT("dns2", s.Fields().dns2),
      TEXT("server1", s.Fields().server1),
      TEXT("server2", s.Fields().server2),
      TEXT("server3", s.Fields().server3),
      TEXT("server4", s.Fields().server4),
      TEXT("mac", s.Fields().mac),
      TEXT("devicePort", s.Fields().devicePort),
      TEXT("port1", s.Fields().port1),
      TEXT("port2", s.Fields().port2),
      TEXT("port3", s.Fields().port3),
      TEXT("port4", s.Fields().port4),
      TEXT("console", s.Fields().console),
      TEXT("apn1", s.Fields().apn1),
      TEXT("apn2", s.Fields().apn2),
      FLAG("dhcp", s.Fields().dhcp),
      FLAG("icmp", s.Fields().icmp),
      FLAG("server1On", s.Fields().server1On),
      FLAG("programming", s.Fields().programming),
      FLAG("sim1On", s.Fields().sim1On),
      FLAG("apn1Given", s.Fields().apn1Given),
      FLAG("server2On", s.Fields().server2On),
      FLAG("sim2On", s.Fields().sim2On),
      FLAG("apn2Given", s.Fields().apn2Given),
      FLAG("server3On", s.Fields().server3On),
      FLAG("secondCentre", s.Fields().secondCentre),
      FLAG("server4On", s.Fields().server4On),
      FLAG("prioritySim1", s.Fields().prioritySim1),
      FLAG("monthlyBalance", s.Fields().monthlyBalance),
      SMS_FLAG("smsSound", s.SmsFields().soundOnReceive),
      SMS_FLAG("smsTime", s.SmsFields().timeInSms),
      SMS_FLAG("autonomous", s.SmsFields().autonomous),
      SMS_FLAG("armOnlyAfterAlarm", s.SmsFields().armOnlyAfterAlarm),
      SMS_TEXT("phone1", s.SmsFields().phones[0].number),
      SMS_FLAG("phone1Alarms", s.SmsFields().phones[0].alarms),
      SMS_FLAG("phone1ArmDisarm", s.SmsFields().phones[0].armDisarm),
      SMS_FLAG("phone1Other", s.SmsFields().phones[0].other),
      SMS_TEXT("phone2", s.SmsFields().phones[1].number),
      SMS_FLAG("phone2Alarms", s.SmsFields().phones[1].alarms),
      SMS_FLAG("phone2ArmDisarm", s.SmsFields().phones[1].armDisarm),
      SMS_FLAG("phone2Other", s.SmsFields().phones[1].other),
      SMS_TEXT("phone3", s.SmsFields().phones[2].number),
      SMS_FLAG("phone3Alarms", s.SmsFields().phones[2].alarms),
      SMS_FLAG("phone3ArmDisarm", s.SmsFields().phones[2].armDisarm),
      SMS_FLAG("phone3Other", s.SmsFields().phones[2].other),
      SMS_TEXT("ntpServer", s.NtpFields().server),
      SMS_TEXT("timeRegion", s.NtpFields().region),
      SMS_FLAG("ownBalance1", s.NtpFields().ownBalance1),
      SMS_FLAG("ownBalance2", s.NtpFields().ownBalance2),
      SMS_TEXT("balance1", s.NtpFields().balance1),
      SMS_TEXT("balance2", s.NtpFields().balance2),
  };
  return table;
}

#undef TEXT
#undef FLAG
#undef SMS_TEXT
#undef SMS_FLAG

}  // namespace

std::vector<TNamedField> NamedFields(TNetSettings& settings) {
  std::vector<TNamedField> out;
  for (const TFieldRef& f : Table()) {
    if (f.sms && !settings.SmsSupported()) continue;
    if (f.text)
      out.push_back({f.name, false, *f.text(settings)});
    else
      out.push_back({f.name, true, *f.flag(settings) ? "true" : "false"});
  }
  return out;
}

std::string SetNamedField(TNetSettings& settings, std::string_view name, std::string_view value) {
  for (const TFieldRef& f : Table()) {
    if (name != f.name) continue;
    if (f.text) {
      *f.text(settings) = std::string(value);
      return {};
    }
    if (value != "true" && value != "false")
      return std::string(name) + ": true or false, not " + std::string(value);
    *f.flag(settings) = value == "true";
    return {};
  }
  return "no setting named " + std::string(name);
}

}  // namespace lorvex::service
