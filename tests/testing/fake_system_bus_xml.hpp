#pragma once
// Interfaces the tests' fake logind and UPower export on a private system bus.
namespace wc::testing {

inline constexpr const char* kFakeLogindXml = R"xml(<node><interface name="org.freedesktop.login1.Manager">
  <method name="SetWallMessage"><arg type="s" direction="in"/><arg type="b" direction="in"/></method>
  <method name="ScheduleShutdown"><arg type="s" direction="in"/><arg type="t" direction="in"/></method>
  <method name="Inhibit"><arg type="s" direction="in"/><arg type="s" direction="in"/>
    <arg type="s" direction="in"/><arg type="s" direction="in"/><arg type="h" direction="out"/></method>
</interface></node>)xml";

inline constexpr const char* kFakeUpowerXml = R"xml(<node><interface name="org.freedesktop.UPower">
  <property name="LidIsPresent" type="b" access="read"/><property name="OnBattery" type="b" access="read"/>
</interface></node>)xml";

}  // namespace wc::testing
