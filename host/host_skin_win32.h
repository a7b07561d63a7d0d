#pragma once
// The reference host's skins: a dark media-library look (the default) and a light one. The
// Media Library hands plug-ins its skin functions (colours, dialog colouring, child resize by
// an anchor table, a font) and skins their list controls; all of it answers the skin that is
// active at the moment of the call.
#include <windows.h>

#include <array>
#include <string>
#include <vector>

#include "host/view_protocol.h"
#include "win32/win32_handles.h"

enum class SkinName { Dark, Light };

// "dark" or "light" (any case); false for anything else.
bool parseSkinName(const std::wstring& text, SkinName& name);

class HostSkin {
public:
    HostSkin() = default;
    HostSkin(const HostSkin&) = delete;
    HostSkin& operator=(const HostSkin&) = delete;
    ~HostSkin();

    // Makes this the skin the handed-out functions answer (one per process), or none.
    void activate();
    void deactivate();
    void select(SkinName name) { selected = name; }
    SkinName current() const { return selected; }

    // A colour of the current skin; an index outside the palette answers the window
    // background.
    COLORREF colour(int index) const;
    // A brush of that colour, owned by the skin and alive until the skin goes. A control that
    // deletes a brush it was lent (Wine's link control does) costs a new one, never a
    // brush that paints nothing.
    HBRUSH brush(int index);
    // A new font in the skin's face; the caller owns it.
    HFONT newFont() const;

    // The answer to Media Library request 0x600 with that argument: a function's address,
    // a new font for protocol::kSkinFont, 0 for anything else.
    LRESULT answerFunctionRequest(WPARAM argument);
    // Request 0x500: colours a list-view window and draws its header in the skin. Any other
    // window is left alone. Remembered, so that a skin change reaches it again.
    void skinList(HWND list);
    // After select(): every list still alive gets the new colours.
    void reskinLists();
    // Colours the host's own tree in the skin.
    void skinTree(HWND tree) const;

private:
    SkinName selected = SkinName::Dark;
    std::array<std::array<BrushHandle, viewproto::kColourCount>, 2> brushes;
    std::vector<HWND> lists;
};

// The skin's answer to a WM_CTLCOLOR* message (colours set on the device context, the brush
// answered), or nullptr for any other message. The host paints its own windows with it and
// hands plug-ins the same rule through the dialog-message function.
HBRUSH skinControlColour(HostSkin& skin, UINT message, WPARAM deviceContext);
