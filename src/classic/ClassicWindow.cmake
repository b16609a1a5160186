# The classic window layout and its inspector.
list(APPEND classic_qml
  ContentView.qml
  ContentViewSidebar.qml
  ClassicSidebarRow.qml
  HomeView.qml
  ClassicHomeAttention.qml
  UnavailableDestinationView.qml
  ContentViewInspector.qml
  ClassicInspectorSheets.qml
  ClassicAttentionRows.qml
  ClassicDisclosure.qml
  ClassicCaption.qml
  ClassicPressable.qml
  ClassicErrorLine.qml
  ClassicWorking.qml
  GoalRow.qml
  ApprovalRowView.qml
  VerificationBlockView.qml
  ClassicOnboardingLayer.qml
  SubagentsSection.qml
)
list(APPEND classic_sources
  ClassicText.h ClassicText.cpp
  ClassicWindowModel.h ClassicWindowModel.cpp
  ClassicInspectorModel.h ClassicInspectorModel.cpp
  ClassicGoalRowModel.h ClassicGoalRowModel.cpp
  ClassicSubagentsModel.h ClassicSubagentsModel.cpp
)
