#pragma once
// What the creation of data-aware controls shares: the layout, the question that links two
// forms, and the binding of the family of editors that keep their data link in a sub-object.
#include "ide/ToolsApi.h"
#include "rtl/Types.h"

namespace lorq {

class TDataSource;

// Layout of created controls, in pixels.
inline constexpr int kLabelInitialSize = 10;  // a new label's width and height before it sizes
inline constexpr int kLabelToControl = 3;     // from a label's bottom to its control's top
inline constexpr int kControlSpacing = 5;     // from one control's bottom to the next one's top
inline constexpr int kDataSourceOffsetX = 18; // a new data source from the given point
inline constexpr int kDataSourceOffsetY = 23;
inline constexpr int kDataSourceSize = 30;

// Whether controls of the designer's form may refer to owned (a data set or a field of another
// form): already linkable, or the user answers Yes to linking them, which links them.
bool ConfirmFormLink(const TIntf<IDesigner>& designer, TComponent* owned);

// A control whose published object property DataBinding holds its data link gets the data
// source and the field name there; failures are ignored.
void SupportDevExpressEditors(TComponent* component, TDataSource* dataSource,
                              const String& fieldName);

// The bottom edge of a control (top plus height); 0 without one.
int BottomOf(const TComponent* control);

} // namespace lorq
