import Box from '@mui/material/Box';

// Stands in the layout's outlet until the drop zone and the progress view exist.
export function UploadPage() {
  return <Box sx={{ height: 'calc(100% - 64px)' }} />;
}
