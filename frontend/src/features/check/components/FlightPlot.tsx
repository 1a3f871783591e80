import Box from '@mui/material/Box';
import { useTranslation } from 'react-i18next';
import { plotPoints } from '../lib/plot';

const WIDTH = 160;
const HEIGHT = 100;
const MARGIN = 6;

export interface FlightPlotProps {
  name: string;
  /** [latitude, longitude] in the order flown. */
  positions: [number, number][];
}

/** The positions of one flight as flown: a line through them and a dot at each, drawn from the coordinates alone. */
export function FlightPlot({ name, positions }: FlightPlotProps) {
  const { t } = useTranslation();
  const points = plotPoints(positions, WIDTH, HEIGHT, MARGIN);
  return (
    <Box
      component="svg"
      role="img"
      aria-label={t('check.plotLabel', { name })}
      viewBox={`0 0 ${WIDTH} ${HEIGHT}`}
      sx={{ width: WIDTH, height: HEIGHT, flexShrink: 0, bgcolor: 'action.hover', borderRadius: 1 }}
    >
      {points.length > 1 && (
        <polyline
          points={points.map(([x, y]) => `${x.toFixed(1)},${y.toFixed(1)}`).join(' ')}
          fill="none"
          stroke="currentColor"
          strokeOpacity={0.45}
          strokeWidth={1}
        />
      )}
      {points.map(([x, y], index) => (
        <circle key={index} cx={x.toFixed(1)} cy={y.toFixed(1)} r={1.8} fill="currentColor" />
      ))}
      {points.length === 0 && (
        <text x={WIDTH / 2} y={HEIGHT / 2} textAnchor="middle" dominantBaseline="middle" fontSize={10} fill="currentColor">
          {t('check.noPositions')}
        </text>
      )}
    </Box>
  );
}
