#pragma once
// Resource and control ids. Plain #defines: the resource compiler reads this file too.

#define IDM_CONTEXT 102
#define IDB_TREE 146
#define IDD_OPTIONS 150
#define IDD_VIEW 221
#define IDI_LOGO 141
#define IDI_ROW_NEW 143
#define IDI_ROW_NORMAL 148
#define IDI_ROW_PLAYING 151

// Controls of the view, dialog 221.
#define IDC_STATUS 1001
#define IDC_SEARCH 1006
#define IDC_LIST 1031
#define IDC_SEARCH_LABEL 1064
#define IDC_LINK 1082
#define IDC_LOGO 1091

#define ID_TREE_ABOUT 40002
#define ID_TREE_CONFIGURATION 40003
#define ID_ROW_PLAY 40005
#define ID_ROW_ENQUEUE 40006
#define ID_ROW_CLEAR 40007
#define ID_ROW_FILE_INFO 40013
// Added after the items above, so that no existing id or position moves.
#define ID_TREE_EXPORT 40020
#define ID_ROW_UNDO_CLEAR 40021

#define IDC_SHOW_SIZE 1092
#define IDC_SHOW_LENGTH 1093
#define IDC_SHOW_PLAY_COUNT 1094
#define IDC_SHOW_PLAY_LENGTH 1095
#define IDC_SHOW_LAST_PLAYED 1096
#define IDC_SHOW_FIRST_PLAYED 1097
#define IDC_SHOW_CREATED 1098
#define IDC_SHOW_RATING 1099

#define RANQO_VERSION_TEXT "1.1.0.0"
