% end_tests(scratch, passed, failed): removes the test's scratch folder, prints each failed
% check's line "FAILED: ..." and "N passed, N failed", and exits Octave with status 1 when any
% check failed (0 otherwise), as ctest reads it.
function end_tests(scratch, passed, failed)
  confirm_recursive_rmdir(false);
  rmdir(scratch, 's');
  for k = 1:numel(failed)
    printf('FAILED: %s\n', failed{k});
  end
  printf('%d passed, %d failed\n', passed, numel(failed));
  exit(numel(failed) > 0);
end
