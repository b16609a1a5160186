# The classic window layout and its inspector.
list(APPEND classic_qml
)
list(APPEND classic_sources
)
