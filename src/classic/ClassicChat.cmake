# The project chat view and the sessions view.
list(APPEND classic_qml
  ProjectChatView.qml
  ProjectChatMenuButton.qml
  SessionsView.qml
)
list(APPEND classic_sources
  ProjectChatModel.h ProjectChatModel.cpp
  ProjectChatComposer.h ProjectChatComposer.cpp
  ProjectChatMenus.h ProjectChatMenus.cpp
  SessionsViewModel.h SessionsViewModel.cpp
  ProjectChatVoice.h ProjectChatVoice.cpp
)
