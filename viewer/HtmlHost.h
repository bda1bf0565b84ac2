#pragma once
// IHtmlHost: what a document asks of the control that shows it. The document, its builder
// and its form controls reach the control only through this, so none of them depends on
// the control; a document with no host (layout tests, measuring) gets plain layout objects
// for its form controls and asks its OnGetPicture hook for pictures.

#include <cstdint>
#include <string>
#include <vector>

class QWidget;
class IPicture;
class TFormControlObj;

class IHtmlHost {
 public:
  virtual ~IHtmlHost() = default;

  // The widget form controls are put on. It dies with the host, so a QPointer to it tells a
  // control whether the host outlived a handler the control called.
  virtual QWidget* ControlParent() const = 0;
  // Counts replaced documents: a handler may have shown another page, freeing the control
  // that called it.
  virtual std::uint64_t DocumentGeneration() const = 0;

  // Whether form submissions are taken at all: the controls' items are gathered (which
  // clears an image input's click point) only for a host that takes them.
  virtual bool AcceptsFormSubmit() const = 0;
  // A form was submitted; the host reports it once the click has ended.
  virtual void SubmitForm(const std::string& Action, const std::string& Target,
                          const std::string& EncType, const std::string& Method,
                          std::vector<std::string> Results) = 0;
  // A form control was clicked; OnClick is its ONCLICK text.
  virtual void ObjectClick(TFormControlObj* Obj, const std::string& OnClick) = 0;
  // A form control got the keyboard focus: the host brings it into view.
  virtual void FormControlEnterEvent(TFormControlObj* Ctl) = 0;

  // The picture for an IMG source; nullptr shows the placeholder.
  virtual IPicture* ImageWanted(const std::string& Src) = 0;
};
