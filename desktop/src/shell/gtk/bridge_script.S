/* The page bridge's script, embedded as constant data. PEXIL_BRIDGE_SCRIPT is the absolute
   path of bridge.js, given by the build. */
  .section .rodata
  .global pexil_bridge_script_begin
  .global pexil_bridge_script_end
pexil_bridge_script_begin:
  .incbin PEXIL_BRIDGE_SCRIPT
pexil_bridge_script_end:
  .section .note.GNU-stack,"",@progbits
