# The project chat view and the sessions view.
list(APPEND classic_qml
)
list(APPEND classic_sources
)
