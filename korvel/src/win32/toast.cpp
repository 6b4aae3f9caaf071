// mingw-w64 ships no headers for the toast interfaces, so the few methods used are declared
// here, in vtable order. The build checks them against the Windows SDK's headers when it has
// them (korvel/cmake/check_winrt_interfaces.py): keep the kIid<Interface> names.
#include <korvel/win32_toast.hpp>

#include <korvel/toast_xml.hpp>

#include "base/os/platform/text_windows.hpp"

#include <windows.h>
#include <inspectable.h>
#include <roapi.h>
#include <winstring.h>

#include <cstdio>
#include <string>

namespace korvel::win32 {

namespace {

struct IXmlDocumentIO : IInspectable {
  virtual HRESULT STDMETHODCALLTYPE LoadXml(HSTRING xml) = 0;
};
struct IToastNotification : IInspectable {};
struct IToastNotificationFactory : IInspectable {
  virtual HRESULT STDMETHODCALLTYPE CreateToastNotification(IInspectable* content, IToastNotification** out) = 0;
};
struct IToastNotifier : IInspectable {
  virtual HRESULT STDMETHODCALLTYPE Show(IToastNotification* notification) = 0;
};
struct IToastNotificationManagerStatics : IInspectable {
  virtual HRESULT STDMETHODCALLTYPE CreateToastNotifier(IToastNotifier** out) = 0;
  virtual HRESULT STDMETHODCALLTYPE CreateToastNotifierWithId(HSTRING app_id, IToastNotifier** out) = 0;
};
struct IToastNotificationHistory : IInspectable {
  virtual HRESULT STDMETHODCALLTYPE RemoveGroup(HSTRING group) = 0;
  virtual HRESULT STDMETHODCALLTYPE RemoveGroupWithId(HSTRING group, HSTRING app_id) = 0;
  virtual HRESULT STDMETHODCALLTYPE RemoveGroupedTagWithId(HSTRING tag, HSTRING group, HSTRING app_id) = 0;
  virtual HRESULT STDMETHODCALLTYPE RemoveGroupedTag(HSTRING tag, HSTRING group) = 0;
  virtual HRESULT STDMETHODCALLTYPE Remove(HSTRING tag) = 0;
  virtual HRESULT STDMETHODCALLTYPE Clear() = 0;
  virtual HRESULT STDMETHODCALLTYPE ClearWithId(HSTRING app_id) = 0;
};
struct IToastNotificationManagerStatics2 : IInspectable {
  virtual HRESULT STDMETHODCALLTYPE get_History(IToastNotificationHistory** out) = 0;
};

constexpr GUID kIidIXmlDocument = {0xf7f3a506, 0x1e87, 0x42d6, {0xbc, 0xfb, 0xb8, 0xc8, 0x09, 0xfa, 0x54, 0x94}};
constexpr GUID kIidIXmlDocumentIO = {0x6cd0e74e, 0xee65, 0x4489, {0x9e, 0xbf, 0xca, 0x43, 0xe8, 0x7b, 0xa6, 0x37}};
constexpr GUID kIidIToastNotificationFactory = {
    0x04124b20, 0x82c6, 0x4229, {0xb1, 0x09, 0xfd, 0x9e, 0xd4, 0x66, 0x2b, 0x53}};
constexpr GUID kIidIToastNotificationManagerStatics = {
    0x50ac103f, 0xd235, 0x4598, {0xbb, 0xef, 0x98, 0xfe, 0x4d, 0x1a, 0x3a, 0xd4}};
constexpr GUID kIidIToastNotificationManagerStatics2 = {
    0x7ab93c52, 0x0e48, 0x4750, {0xba, 0x9d, 0x1a, 0x41, 0x13, 0x98, 0x18, 0x47}};

constexpr const char* kXmlDocumentClass = "Windows.Data.Xml.Dom.XmlDocument";
constexpr const char* kToastClass = "Windows.UI.Notifications.ToastNotification";
constexpr const char* kManagerClass = "Windows.UI.Notifications.ToastNotificationManager";

template <typename T>
struct Ref {
  T* p = nullptr;
  Ref() = default;
  Ref(const Ref&) = delete;
  Ref& operator=(const Ref&) = delete;
  ~Ref() {
    if (p) p->Release();
  }
  void** out() { return reinterpret_cast<void**>(&p); }
};

struct HString {
  HSTRING h = nullptr;
  HString() = default;
  HString(const HString&) = delete;
  HString& operator=(const HString&) = delete;
  ~HString() {
    if (h) WindowsDeleteString(h);
  }
};

std::string hr_text(std::string_view what, HRESULT hr) {
  char code[16];
  std::snprintf(code, sizeof code, "0x%08lX", static_cast<unsigned long>(hr));
  return std::string(what) + " failed: HRESULT " + code;
}

Result<Unit> make_hstring(std::string_view utf8, HString& out) {
  const std::wstring wide = base::os::wide(utf8);
  const HRESULT hr = WindowsCreateString(wide.c_str(), static_cast<UINT32>(wide.size()), &out.h);
  if (FAILED(hr)) {
    out.h = nullptr;
    return err(hr_text("WindowsCreateString", hr));
  }
  return Unit{};
}

// The runtime is initialised once per calling thread; a thread already in another apartment
// can still make these calls.
Result<Unit> ensure_runtime() {
  const HRESULT hr = RoInitialize(RO_INIT_MULTITHREADED);
  if (FAILED(hr) && hr != RPC_E_CHANGED_MODE) return err(hr_text("RoInitialize", hr));
  return Unit{};
}

Result<Unit> factory(const char* class_name, const GUID& iid, void** out) {
  HString name;
  if (auto r = make_hstring(class_name, name); !r) return r;
  const HRESULT hr = RoGetActivationFactory(name.h, iid, out);
  if (FAILED(hr)) return err(hr_text(std::string("RoGetActivationFactory(") + class_name + ")", hr));
  return Unit{};
}

}  // namespace

Result<Unit> show_toast(const Notification& n, std::string_view app_user_model_id) {
  return show_toast_xml(toast_xml(n), app_user_model_id);
}

Result<Unit> show_toast_xml(std::string_view xml, std::string_view app_user_model_id) {
  if (auto r = ensure_runtime(); !r) return r;
  HString xml_class;
  if (auto r = make_hstring(kXmlDocumentClass, xml_class); !r) return r;
  Ref<IInspectable> doc;
  HRESULT hr = RoActivateInstance(xml_class.h, &doc.p);
  if (FAILED(hr)) return err(hr_text(std::string("RoActivateInstance(") + kXmlDocumentClass + ")", hr));
  Ref<IXmlDocumentIO> io;
  if (FAILED(hr = doc.p->QueryInterface(kIidIXmlDocumentIO, io.out())))
    return err(hr_text("QueryInterface(IXmlDocumentIO)", hr));
  HString content;
  if (auto r = make_hstring(xml, content); !r) return r;
  if (FAILED(hr = io.p->LoadXml(content.h))) return err(hr_text("LoadXml", hr));
  Ref<IInspectable> xml_document;
  if (FAILED(hr = doc.p->QueryInterface(kIidIXmlDocument, xml_document.out())))
    return err(hr_text("QueryInterface(IXmlDocument)", hr));

  Ref<IToastNotificationFactory> toast_factory;
  if (auto r = factory(kToastClass, kIidIToastNotificationFactory, toast_factory.out()); !r) return r;
  Ref<IToastNotification> toast;
  if (FAILED(hr = toast_factory.p->CreateToastNotification(xml_document.p, &toast.p)))
    return err(hr_text("CreateToastNotification", hr));

  Ref<IToastNotificationManagerStatics> manager;
  if (auto r = factory(kManagerClass, kIidIToastNotificationManagerStatics, manager.out()); !r) return r;
  HString app_id;
  if (auto r = make_hstring(app_user_model_id, app_id); !r) return r;
  Ref<IToastNotifier> notifier;
  if (FAILED(hr = manager.p->CreateToastNotifierWithId(app_id.h, &notifier.p)))
    return err(hr_text("CreateToastNotifierWithId", hr));
  if (FAILED(hr = notifier.p->Show(toast.p))) return err(hr_text("Show", hr));
  return Unit{};
}

Result<Unit> clear_toast_history(std::string_view app_user_model_id) {
  if (auto r = ensure_runtime(); !r) return r;
  Ref<IToastNotificationManagerStatics2> manager;
  if (auto r = factory(kManagerClass, kIidIToastNotificationManagerStatics2, manager.out()); !r) return r;
  Ref<IToastNotificationHistory> history;
  HRESULT hr = manager.p->get_History(&history.p);
  if (FAILED(hr)) return err(hr_text("get_History", hr));
  HString app_id;
  if (auto r = make_hstring(app_user_model_id, app_id); !r) return r;
  if (FAILED(hr = history.p->ClearWithId(app_id.h))) return err(hr_text("ClearWithId", hr));
  return Unit{};
}

namespace {
class ToastNotifier : public Notifier {
 public:
  explicit ToastNotifier(std::string app_user_model_id) : app_user_model_id_(std::move(app_user_model_id)) {}
  void show(const Notification& notification, NotificationDone done) override {
    done(show_toast(notification, app_user_model_id_));
  }
  Result<Unit> close_all() override { return clear_toast_history(app_user_model_id_); }

 private:
  std::string app_user_model_id_;
};
}  // namespace

std::unique_ptr<Notifier> make_toast_notifier(std::string app_user_model_id) {
  return std::make_unique<ToastNotifier>(std::move(app_user_model_id));
}

}  // namespace korvel::win32
